/*
 * Builds the recorder card and keeps it in step with the store. All widget state is recomputed in
 * refresh(), which runs on the store's phase, preferences, installed-package and download-label
 * signals, on the desktop shortcut state and on language changes. Levels and elapsed seconds,
 * which change often, have their own narrower slots. User actions go back to the store: toggling
 * or cancelling dictation, opening setup, choosing a writing mode, and transcribing a file picked
 * in a file dialog. The mode chips and the import button share a FittingRow that stacks them when
 * the card is narrow.
 */
#include "ui/pages/dictation/recorder_card.h"

#include <cmath>
#include <set>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/pages/dictation/chips.h"
#include "ui/pages/dictation/fitting_row.h"
#include "ui/pages/dictation/level_meter.h"
#include "ui/pages/languages/spoken_language_sheet.h"
#include "ui/shell/action_style.h"
#include "ui/shell/file_dialogs.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/pill.h"
#include "ui/shell/shortcut_command.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Identifiers of the mode chips, in the order of the modes.
constexpr const char* kModeIdentifiers[] = {"mode-punctuate", "mode-clean", "mode-verbatim",
                                            "mode-email", "mode-formal"};

// The key cap of the shortcut hint: small monospaced text on the canvas colour.
class KeyCap : public QLabel {
 public:
  // Plain text keeps key names that contain markup characters shown literally.
  explicit KeyCap(QWidget* parent) : QLabel(parent) {
    setObjectName("shortcutKeyCap");
    setFont(monospacedFont(10, QFont::Medium));
    setContentsMargins(8, 4, 8, 4);
    setTextFormat(Qt::PlainText);
    setTextColour(this, Palette::ink());
  }

 protected:
  // The background is painted in an inner scope so its painter ends before QLabel paints the text
  // on the same widget.
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 5, 5);
      painter.fillPath(path, Palette::canvas());
    }
    QLabel::paintEvent(event);
  }
};

// The mode chips in a strip that scrolls sideways, without scroll bars, when it is narrower
// than the chips.
class ChipStrip : public QScrollArea {
 public:
  explicit ChipStrip(QWidget* chips, QWidget* parent) : QScrollArea(parent) {
    setObjectName("modeChipStrip");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A non-resizable widget keeps the chips at their own width, so a narrow strip scrolls
    // sideways instead of squeezing them.
    setWidgetResizable(false);
    setWidget(chips);
    // setWidget() gives the chips a filled background; the card shows through instead.
    chips->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    chips->adjustSize();
    // The height is fixed once from the chips. sizeHint reports the chips' full width, so the
    // FittingRow's default needed width counts every chip, while minimumSizeHint lets the strip
    // shrink to 40 px.
    setFixedHeight(chips->sizeHint().height());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return widget()->sizeHint(); }
  QSize minimumSizeHint() const override { return {40, widget()->sizeHint().height()}; }
};

}  // namespace

RecorderCard::RecorderCard(AppStore& store, QWidget* parent) : Card(parent), store_(store) {
  setObjectName("recorderCard");
  QVBoxLayout* body = this->body();
  body->setSpacing(0);

  // Top row: phase pill, flexible space, spoken-languages chip.
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  // Both pills sit in the row; refresh() shows the first only while recording and the second
  // otherwise.
  listeningPill_ = new Pill("Listening", QString("record.circle"), this);
  listeningPill_->setObjectName("listeningPill");
  dictationPill_ = new Pill("DICTATION", QString("waveform"), this);
  dictationPill_->setObjectName("dictationPill");
  top->addWidget(listeningPill_, 0, Qt::AlignVCenter);
  top->addWidget(dictationPill_, 0, Qt::AlignVCenter);
  top->addStretch(1);
  languageChip_ = new LanguageChip(this);
  languageChip_->setObjectName("spokenLanguagesChip");
  connect(languageChip_, &QPushButton::clicked, this,
          [this] { openSpokenLanguageSheet(store_, window()); });
  top->addWidget(languageChip_, 0, Qt::AlignVCenter);
  body->addLayout(top);

  // Phase block.
  body->addSpacing(28);
  title_ = makeLabel(this, "phaseTitle", uiFont(25, QFont::Medium, FontDesign::serif),
                     Palette::ink(), true);
  title_->setAlignment(Qt::AlignHCenter);
  body->addWidget(title_);
  body->addSpacing(9);
  subtitle_ = makeLabel(this, "phaseSubtitle", uiFont(12), Palette::muted(), true);
  subtitle_->setAlignment(Qt::AlignHCenter);
  body->addWidget(subtitle_);

  // Meter.
  body->addSpacing(16);
  meter_ = new LevelMeter(this);
  body->addWidget(meter_, 0, Qt::AlignHCenter);
  body->addSpacing(16);

  // Main button.
  mainButton_ = new QPushButton(this);
  mainButton_->setObjectName("mainButton");
  ActionStyle::apply(mainButton_, true);
  mainButton_->setIconSize(QSize(14, 14));
  mainButton_->setMinimumWidth(170);
  connect(mainButton_, &QPushButton::clicked, this, &RecorderCard::pressMainButton);
  body->addWidget(mainButton_, 0, Qt::AlignHCenter);

  // Shortcut hint.
  body->addSpacing(12);
  auto* hint = new QHBoxLayout;
  hint->setSpacing(7);
  hint->addStretch(1);
  orPress_ = makeLabel(this, "orPress", uiFont(10), Palette::muted());
  hint->addWidget(orPress_, 0, Qt::AlignVCenter);
  keyCap_ = new KeyCap(this);
  hint->addWidget(keyCap_, 0, Qt::AlignVCenter);
  hint->addStretch(1);
  body->addLayout(hint);
  // Without a live shortcut, in place of the keys.
  shortcutNote_ = makeLabel(this, "shortcutNote", uiFont(10), Palette::muted(), true);
  // Rich text is needed because the byCommand note embeds a styled span for the command.
  shortcutNote_->setTextFormat(Qt::RichText);
  shortcutNote_->setAlignment(Qt::AlignHCenter);
  body->addWidget(shortcutNote_);
  body->addSpacing(24);

  // Cancel, while a run is under way.
  cancel_ = new QPushButton(this);
  cancel_->setObjectName("cancelDictation");
  cancel_->setFlat(true);
  cancel_->setFont(uiFont(12));
  cancel_->setStyleSheet("QPushButton { border: none; padding: 0 0 15px 0; }");
  setTextColour(cancel_, Palette::ink());
  connect(cancel_, &QPushButton::clicked, this, [this] { store_.cancelDictation(); });
  body->addWidget(cancel_, 0, Qt::AlignHCenter);

  // Separator.
  auto* line = new QWidget(this);
  line->setObjectName("recorderSeparator");
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette linePalette = line->palette();
  linePalette.setColor(QPalette::Window, Palette::line());
  line->setPalette(linePalette);
  body->addWidget(line);

  // Writing modes and import.
  body->addSpacing(16);
  // Created without a parent; the ChipStrip built below becomes its owner through setWidget().
  modeChips_ = new QWidget;
  modeChips_->setObjectName("modeChips");
  auto* chipRow = new QHBoxLayout(modeChips_);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(3);
  // The index i is shared by allWritingModes(), kModeIdentifiers and chips_, so kModeIdentifiers
  // needs one entry per mode in that same order.
  for (std::size_t i = 0; i < allWritingModes().size(); ++i) {
    const WritingMode mode = allWritingModes()[i];
    auto* chip = new ModeChip(QString::fromUtf8(symbol(mode)), modeChips_);
    chip->setObjectName(kModeIdentifiers[i]);
    // Copies the whole preferences, changes only the mode and writes them back, so other settings
    // are kept; if the store then emits preferencesChanged, refresh() moves the selection.
    connect(chip, &QPushButton::clicked, this, [this, mode] {
      AppPreferences preferences = store_.preferences();
      preferences.mode = mode;
      store_.setPreferences(preferences);
    });
    chips_[i] = chip;
    chipRow->addWidget(chip);
  }
  // The strip and the import button get no parent here; the FittingRow constructor reparents both
  // to the row.
  auto* strip = new ChipStrip(modeChips_, nullptr);
  import_ = new QPushButton;
  import_->setObjectName("importAudio");
  import_->setFlat(true);
  import_->setFont(uiFont(11));
  import_->setIcon(symbolIcon("arrow.up.doc", Palette::muted()));
  import_->setIconSize(QSize(11, 11));
  import_->setStyleSheet("QPushButton { border: none; padding: 4px 0; }");
  setTextColour(import_, Palette::muted());
  connect(import_, &QPushButton::clicked, this, &RecorderCard::openAudioPicker);
  modeRow_ = new FittingRow(strip, import_, 8, 16, this);
  modeRow_->setObjectName("modeRow");
  body->addWidget(modeRow_);

  // The note on wording rules, in the punctuation mode only.
  rulesNote_ = makeLabel(this, "wordingRulesNote", uiFont(11), Palette::muted(), true);
  rulesNote_->setContentsMargins(0, 12, 0, 0);
  body->addWidget(rulesNote_);

  // Each of these store signals runs the full refresh(), since any of them can change the title,
  // button, chips or note.
  for (auto signal :
       {&AppStore::phaseChanged, &AppStore::preferencesChanged, &AppStore::installedSpeechChanged,
        &AppStore::installedTextChanged, &AppStore::downloadLabelChanged}) {
    connect(&store_, signal, this, &RecorderCard::refresh);
  }
  connect(&store_.desktop(), &desktop::DesktopIntegration::shortcutStateChanged, this,
          &RecorderCard::refresh);
  // Levels and seconds update only the meter and the subtitle instead of running refresh().
  connect(&store_, &AppStore::levelsChanged, this, &RecorderCard::refreshMeter);
  connect(&store_, &AppStore::secondsChanged, this, &RecorderCard::refreshElapsed);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &RecorderCard::refresh);
  refresh();
}

// Dictation counts as installed when the speech model chosen in the preferences is among the
// installed speech packages.
bool RecorderCard::speechInstalled() const {
  return store_.installedSpeech().contains(store_.preferences().speechModel);
}

// Negative seconds clamp to zero and fractions are dropped. Example: 125.7 gives whole 125, shown
// as "2:05  ·  " followed by the localized phrase.
QString RecorderCard::elapsedLine(double seconds, const AppStore& store) {
  const long long whole = static_cast<long long>(std::trunc(std::max(seconds, 0.0)));
  return QString("%1:%2  \u00B7  %3")
      .arg(whole / 60)
      .arg(whole % 60, 2, 10, QChar('0'))
      .arg(QString::fromStdString(store.localized("Keep going. We\u2019re listening.")));
}

// Collects the file patterns of every audio MIME type the system database knows, skipping playlist
// types and any type that inherits text/plain. The std::set drops patterns shared by several types
// and sorts them before they are joined with spaces.
QString RecorderCard::audioNameFilter() {
  std::set<QString> patterns;
  for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
    // Playlists are audio types too, but they only point at audio.
    static const QStringList kPlaylists = {"audio/x-mpegurl", "audio/mpegurl", "audio/x-scpls",
                                           "audio/x-ms-asx", "audio/x-iriver-pla"};
    if (!type.name().startsWith("audio/") || kPlaylists.contains(type.name()) ||
        type.inherits("text/plain")) {
      continue;
    }
    for (const QString& pattern : type.globPatterns()) patterns.insert(pattern);
  }
  QStringList list(patterns.begin(), patterns.end());
  return uiText("Audio files") + " (" + list.join(' ') + ")";
}

void RecorderCard::refresh() {
  const RecordingPhase phase = store_.phase();
  const bool recording = phase == RecordingPhase::recording;
  const bool idle = phase == RecordingPhase::idle;
  const bool installed = speechInstalled();

  // refresh() sets every widget from the store each time, so it can run any number of times in any
  // order.
  listeningPill_->setVisible(recording);
  dictationPill_->setVisible(!recording);
  languageChip_->setText(QString::fromStdString(store_.spokenLanguagesSummary()));
  languageChip_->setAccessibleName(QString::fromStdString(store_.localized("Spoken languages")) +
                                   " \u00B7 " + languageChip_->text());
  languageChip_->setEnabled(idle);
  languageChip_->updateGeometry();

  const char* idleSubtitle = installed ? "A message, an idea, a whole train of thought."
                                       : "Download an offline package to get started.";
  switch (phase) {
    case RecordingPhase::idle:
      title_->setText(uiText("Ready when you are"));
      subtitle_->setText(uiText(idleSubtitle));
      break;
    case RecordingPhase::requestingPermission:
      title_->setText(uiText("Opening your microphone"));
      subtitle_->setText(uiText(idleSubtitle));
      break;
    case RecordingPhase::recording:
      title_->setText(uiText("Listening to you"));
      // The recording subtitle comes from refreshElapsed, which also runs on each secondsChanged.
      refreshElapsed();
      break;
    case RecordingPhase::detectingLanguages:
      title_->setText(uiText("Detecting spoken languages"));
      subtitle_->setText(uiText("Checking spoken languages on this device."));
      break;
    case RecordingPhase::transcribing:
      title_->setText(uiText("Finding your words"));
      subtitle_->setText(uiText("Processing your audio on this device."));
      break;
    case RecordingPhase::polishing:
      title_->setText(uiText("A little finishing touch"));
      subtitle_->setText(uiText("Tidying your transcript. The original is always kept."));
      break;
  }
  meter_->setAccessibleName(uiText("Audio input level"));
  refreshMeter();

  // Main button: finish a recording, start one, or set up first.
  const char* symbolName = recording ? "stop.fill" : installed ? "mic.fill" : "arrow.down.circle";
  const char* label = recording   ? "Finish recording"
                      : installed ? "Start dictation"
                                  : "Set up offline dictation";
  mainButton_->setText(uiText(label));
  mainButton_->setIcon(symbolIcon(symbolName, Qt::white));
  mainButton_->setProperty("symbol", symbolName);
  // The button works only while idle or recording and while the store reports no download label;
  // in the other phases the cancel button is the way out.
  mainButton_->setEnabled((idle || recording) && !store_.downloadLabel());

  refreshShortcutHint();
  cancel_->setText(uiText("Cancel"));
  // Cancel shows in every phase except idle.
  cancel_->setVisible(!idle);

  for (std::size_t i = 0; i < chips_.size(); ++i) {
    const WritingMode mode = allWritingModes()[i];
    chips_[i]->setText(uiText(title(mode)));
    chips_[i]->setSelected(mode == store_.preferences().mode);
    chips_[i]->updateGeometry();
  }
  // The chips are resized after their translated texts change, and the row chooses its arrangement
  // again, since the needed width can change without any resize.
  modeChips_->adjustSize();
  modeChips_->setEnabled(idle);
  import_->setText(uiText("Import audio"));
  // Import follows the store's readiness to dictate, separate from the mode chips, which follow
  // the idle phase.
  import_->setEnabled(store_.isReadyToDictate());
  modeRow_->rearrange();

  // Only the punctuation mode shows the wording-rules note.
  rulesNote_->setVisible(store_.preferences().mode == WritingMode::punctuate);
  rulesNote_->setText(
      uiText("Confirmed wording rules are applied first. Punctuation then keeps those words "
             "unchanged. Verbatim skips rules. Keyboard punctuation comes from speech "
             "recognition."));
}

void RecorderCard::refreshShortcutHint() {
  using Kind = desktop::ShortcutState::Kind;
  const desktop::ShortcutState& shortcut = store_.desktop().shortcutState();
  // With a live shortcut the card shows "or press" and the key cap; otherwise it shows a note
  // explaining the state.
  const bool on = shortcut.kind == Kind::on;
  orPress_->setVisible(on);
  keyCap_->setVisible(on);
  shortcutNote_->setVisible(!on);
  if (on) {
    orPress_->setText(uiText("or press"));
    // The keys the desktop reports, when it bound the shortcut to others.
    keyCap_->setText(shortcutKeys(store_));
    return;
  }
  QString note;
  switch (shortcut.kind) {
    case Kind::pending:
      note = uiText(desktop::texts::kStatePending).toHtmlEscaped();
      break;
    case Kind::byCommand:
      // The translated text is escaped first and %@ is replaced afterwards, so the span's own
      // markup stays live while the command inside it is escaped.
      note = uiText("or bind %@ to a key in your desktop's keyboard settings").toHtmlEscaped();
      note.replace(QLatin1String("%@"),
                   QStringLiteral("<span style=\"font-family: '%1'; color: %2;\">%3</span>")
                       .arg(monospacedFont(10).family(), Palette::ink().name(),
                            withWholeCommands(QString::fromStdString(desktop::toggleCommand()))
                                .toHtmlEscaped()));
      break;
    // Kind::on returns earlier in this method, so only off reaches this note.
    case Kind::on:
    case Kind::off:
      note =
          uiText("No global shortcut here; start and stop with the button above.").toHtmlEscaped();
      break;
  }
  shortcutNote_->setText(note);
}

void RecorderCard::refreshMeter() {
  meter_->setLevels(store_.levels(), store_.phase() == RecordingPhase::recording);
}

void RecorderCard::refreshElapsed() {
  // Ignoring seconds outside recording keeps a late secondsChanged from overwriting another
  // phase's subtitle.
  if (store_.phase() != RecordingPhase::recording) return;
  subtitle_->setText(elapsedLine(store_.seconds(), store_));
}

// Without the selected speech model installed, the button opens setup instead of recording.
void RecorderCard::pressMainButton() {
  if (speechInstalled()) {
    store_.toggleDictation();
  } else {
    store_.setShowSetup(true);
  }
}

void RecorderCard::openAudioPicker() {
  // While an earlier picker is still held in picker_, a further click opens nothing.
  if (picker_) return;
  auto* picker = new QFileDialog(window(), uiText("Import audio"));
  picker->setObjectName("audioFilePicker");
  startInRememberedFolder(picker);
  // Delete-on-close frees the dialog once it closes, so only picker_ refers to it while it is
  // open.
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker->setFileMode(QFileDialog::ExistingFile);
  picker->setAcceptMode(QFileDialog::AcceptOpen);
  picker->setNameFilter(audioNameFilter());
  connect(picker, &QFileDialog::fileSelected, this, &RecorderCard::audioChosen);
  picker_ = picker;
  // open() returns at once; the chosen path arrives later through fileSelected and audioChosen.
  picker->open();
}

void RecorderCard::audioChosen(const QString& path) {
  // The store may have become busy while the picker was open; then the choice is dropped.
  if (path.isEmpty() || !store_.isReadyToDictate()) return;
  store_.transcribe(std::filesystem::path(path.toStdString()), false);
}

}  // namespace orvallo
