/*
 * Builds the package choices: a status card above one card per offline package, all filled from
 * the store by refresh. Seven store signals and the interface language change each rerun refresh,
 * which updates the status card and then every package card. The status card shows only while the
 * store has a download label. Its DownloadStatusView is created when the label appears and deleted
 * when it goes, so the one-second ticks run only during an operation. Package buttons ask the
 * store to choose their package, and the pause button asks it to pause the running download.
 */
#include "ui/pages/packages/package_choices.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "model/speech_profile.h"
#include "platform/memory.h"
#include "ui/pages/packages/download_status_view.h"
#include "ui/shell/action_style.h"
#include "ui/shell/card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/pill.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

constexpr int kBlockSpacing = 24;  // the page column's spacing between blocks

// The light package gets the bolt symbol; every other package gets the waveform symbol.
const char* headerSymbol(OfflinePackage package) {
  return package == OfflinePackage::light ? "bolt" : "waveform.badge.magnifyingglass";
}

// The download size is a fixed estimate; the download itself checks the exact size.
const char* estimatedSize(OfflinePackage package, const LanguageModelMatch& match) {
  // The estimate depends on the package and on whether the matched speech model is the Qwen one.
  // Precision takes the first pair; every other package takes the second.
  const bool qwen = match.speech == SpeechModel::qwenSpeech;
  if (package == OfflinePackage::precision) return qwen ? "2.1 GB" : "4.2 GB";
  return qwen ? "1.4 GB" : "1 GB";
}

// A symbol before a text, in one row.
QWidget* symbolRow(QWidget* parent, const char* symbol, QLabel*& text, const char* textName,
                   const QFont& font, const QColor& colour) {
  // Sets the caller's text pointer to the new label so the card can fill it later. The symbol is
  // drawn 2 px larger than the font's pixel size, at the application's device pixel ratio.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* image = new QLabel(row);
  image->setPixmap(symbolPixmap(symbol, font.pixelSize() + 2, colour, SymbolWeight::regular,
                                qApp->devicePixelRatio()));
  layout->addWidget(image, 0, Qt::AlignVCenter);
  text = makeLabel(row, textName, font, colour);
  layout->addWidget(text, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

}  // namespace

QWidget* makePackageChoices(AppStore& store, QWidget* parent) {
  return new PackageChoicesView(store, parent);
}

PackageChoicesView::PackageChoicesView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName("packageChoices");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kBlockSpacing);
  statusCard_ = buildStatusCard();
  column->addWidget(statusCard_);
  // cards_[i] is built for allOfflinePackages()[i], so the card order follows that list; cards_
  // holds two cards.
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    cards_[i] = buildPackageCard(allOfflinePackages()[i]);
    column->addWidget(cards_[i].card);
  }

  // Each of these changes can alter the status card or a card's text, button or enabled state, so
  // all of them rerun the full refresh.
  for (auto signal :
       {&AppStore::preferencesChanged, &AppStore::phaseChanged, &AppStore::downloadLabelChanged,
        &AppStore::downloadingPackageChanged, &AppStore::downloadProgressChanged,
        &AppStore::installedSpeechChanged, &AppStore::installedTextChanged}) {
    connect(&store_, signal, this, &PackageChoicesView::refresh);
  }
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &PackageChoicesView::refresh);
  // Fills every text once, before any signal arrives.
  refresh();
}

// Builds the fixed parts of the status card once. Their texts and visibility come from
// refreshStatusCard.
Card* PackageChoicesView::buildStatusCard() {
  auto* card = new Card(this);
  card->setObjectName("packageStatusCard");
  QVBoxLayout* body = card->body();
  body->setSpacing(12);
  statusPackage_ =
      makeLabel(card, "statusPackage", textStyleFont(TextStyle::headline), Palette::ink());
  body->addWidget(statusPackage_);
  auto* row = new QHBoxLayout;
  statusLabel_ = makeLabel(card, "statusLabel", uiFont(13), Palette::ink());
  statusPercent_ = makeLabel(card, "statusPercent", monospacedFont(13), Palette::ink());
  row->addWidget(statusLabel_);
  row->addStretch(1);
  row->addWidget(statusPercent_);
  body->addLayout(row);
  statusBar_ = new QProgressBar(card);
  statusBar_->setObjectName("statusProgress");
  // The range 0 to 1000 gives steps of a tenth of a percent; progress 0.4567 sets 456.
  statusBar_->setRange(0, 1000);
  statusBar_->setTextVisible(false);
  statusBar_->setFixedHeight(6);
  QPalette bar = statusBar_->palette();
  bar.setColor(QPalette::Highlight, Palette::ink());
  bar.setColor(QPalette::Base, Palette::line());
  statusBar_->setPalette(bar);
  body->addWidget(statusBar_);
  pauseButton_ = new QPushButton(card);
  pauseButton_->setObjectName("pauseDownload");
  pauseButton_->setFlat(true);
  pauseButton_->setFont(uiFont(13));
  // With no border or padding, the button reads as a line of text.
  pauseButton_->setStyleSheet("QPushButton { border: none; padding: 0; }");
  setTextColour(pauseButton_, Palette::ink());
  connect(pauseButton_, &QPushButton::clicked, this, &PackageChoicesView::pause);
  body->addWidget(pauseButton_, 0, Qt::AlignLeft);
  return card;
}

// Builds the widgets of one package card. Every text, visibility and enabled state is set later by
// refreshPackageCard.
PackageChoicesView::PackageCard PackageChoicesView::buildPackageCard(OfflinePackage package) {
  PackageCard c;
  c.package = package;
  c.card = new Card(this);
  // The package's stored text keeps the object names of the cards and buttons distinct per
  // package.
  c.card->setObjectName(QString("packageCard-%1").arg(QString::fromUtf8(storedText(package))));
  QVBoxLayout* body = c.card->body();
  body->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  c.symbol = new QLabel(c.card);
  c.symbol->setPixmap(symbolPixmap(headerSymbol(package), 20, Palette::ink(), SymbolWeight::regular,
                                   qApp->devicePixelRatio()));
  header->addWidget(c.symbol, 0, Qt::AlignVCenter);
  c.title = makeLabel(c.card, "packageTitle", textStyleFont(TextStyle::title2), Palette::ink());
  header->addWidget(c.title, 0, Qt::AlignVCenter);
  header->addStretch(1);
  // Its visibility is decided on each refresh.
  c.recommended = new Pill("Recommended", std::nullopt, c.card);
  c.recommended->setObjectName("recommended");
  header->addWidget(c.recommended, 0, Qt::AlignVCenter);
  body->addLayout(header);

  c.memory = makeLabel(c.card, "memoryNote", textStyleFont(TextStyle::subheadline, QFont::Bold),
                       Palette::ink(), true);
  body->addWidget(c.memory);
  c.summary = makeLabel(c.card, "packageSummary", textStyleFont(TextStyle::subheadline),
                        secondaryTextColour(), true);
  body->addWidget(c.summary);
  body->addWidget(symbolRow(c.card, "checkmark.circle", c.capability, "packageCapability",
                            textStyleFont(TextStyle::caption), Palette::ink()));
  c.estimate = makeLabel(c.card, "estimatedDownload", textStyleFont(TextStyle::caption),
                         secondaryTextColour(), true);
  body->addWidget(c.estimate);
  c.languages = makeLabel(c.card, "spokenLanguages", textStyleFont(TextStyle::caption, QFont::Bold),
                          Palette::ink(), true);
  body->addWidget(c.languages);
  c.matchedNote = makeLabel(c.card, "matchedNote", textStyleFont(TextStyle::caption),
                            secondaryTextColour(), true);
  body->addWidget(c.matchedNote);
  c.coverageNote = makeLabel(c.card, "coverageNote", textStyleFont(TextStyle::caption),
                             secondaryTextColour(), true);
  body->addWidget(c.coverageNote);
  c.button = new QPushButton(c.card);
  c.button->setObjectName(QString("package-%1").arg(QString::fromUtf8(storedText(package))));
  c.button->setIconSize(QSize(14, 14));
  // The package is captured by value, so each button asks the store to choose its own package.
  connect(c.button, &QPushButton::clicked, this,
          [this, package] { store_.choosePackage(package); });
  body->addWidget(c.button, 0, Qt::AlignLeft);
  c.unsupported = makeLabel(c.card, "unsupportedNote", textStyleFont(TextStyle::caption),
                            secondaryTextColour(), true);
  body->addWidget(c.unsupported);
  return c;
}

void PackageChoicesView::pause() {
  // Does nothing when the store has no download task.
  if (store_.downloadTask()) store_.pauseDownload();
}

void PackageChoicesView::refresh() {
  // Updates the status card first, then each package card. Each part reads the store on its own.
  refreshStatusCard();
  for (PackageCard& card : cards_) refreshPackageCard(card);
}

void PackageChoicesView::refreshStatusCard() {
  const std::optional<std::string>& label = store_.downloadLabel();
  statusCard_->setVisible(label.has_value());
  if (!label) {
    // The details and their one-second schedule live only while the card shows.
    delete downloadStatus_;
    // Cleared so the next label creates a fresh details view.
    downloadStatus_ = nullptr;
    return;
  }
  const std::optional<OfflinePackage>& downloading = store_.downloadingPackage();
  statusPackage_->setVisible(downloading.has_value());
  // The package title shows only when the store names the package being downloaded.
  if (downloading) statusPackage_->setText(uiText(title(*downloading)));
  // The store's label goes through the interface text's message lookup, so it follows the chosen
  // language.
  statusLabel_->setText(InterfaceText::instance().message(QString::fromStdString(*label)));
  // Progress is clamped before scaling, so the percentage and bar stay within their ends. The
  // casts truncate, so 0.999 shows 99% and sets the bar to 999.
  const double progress = std::clamp(store_.downloadProgress(), 0.0, 1.0);
  statusPercent_->setText(QString("%1%").arg(static_cast<int>(progress * 100)));
  statusBar_->setValue(static_cast<int>(progress * 1000));
  // Created lazily, so the details view exists only while a label shows.
  if (downloadStatus_ == nullptr) {
    downloadStatus_ = new DownloadStatusView(store_, statusCard_);
    // Inserted just before the pause button, so the details sit between the bar and the button.
    statusCard_->body()->insertWidget(statusCard_->body()->indexOf(pauseButton_), downloadStatus_);
  }
  // Pause shows only when a package is named as downloading.
  pauseButton_->setVisible(downloading.has_value());
  pauseButton_->setText(uiText("Pause download"));
}

// Recomputes one card from the store and the device's physical memory on every refresh.
void PackageChoicesView::refreshPackageCard(PackageCard& c) {
  const OfflinePackage package = c.package;
  const uint64_t memoryBytes = memory::physicalMemoryBytes();
  const LanguageModelMatch match = store_.packageMatch(package);
  const bool installed = store_.isPackageInstalled(package);
  const bool inUse = installed && match.isApplied(store_.preferences());
  const bool supported = isSupported(package, memoryBytes);
  // When isRecommended is true, only the precision card shows the pill; when it is false, every
  // other card does.
  const bool recommended = isRecommended(memoryBytes) == (package == OfflinePackage::precision);
  // The languages line and the matched note show only when the speech profile lists at least one
  // language.
  const bool hasLanguages = !store_.preferences().speechProfile().languages().empty();

  c.title->setText(uiText(title(package)));
  c.recommended->setVisible(recommended);
  c.memory->setText(uiText(memoryNote(package)));
  c.summary->setText(uiText(summary(package)));
  c.capability->setText(uiText("Speech recognition + writing assistance"));
  c.estimate->setText(uiText("Estimated download: ") + estimatedSize(package, match));
  c.languages->setVisible(hasLanguages);
  c.matchedNote->setVisible(hasLanguages);
  if (hasLanguages) {
    c.languages->setText(QString::fromStdString(store_.spokenLanguagesSummary()));
    c.matchedNote->setText(
        uiText("Matched to your spoken languages. Exact remaining size is checked before "
               "downloading."));
  }
  // Shown only when the match lists languages without verified writing assistance.
  c.coverageNote->setVisible(!match.textCoverageGaps.empty());
  c.coverageNote->setText(
      uiText("Writing assistance is not verified for all selected languages. Check the original "
             "transcript."));

  // Examples: installed and applied to the preferences gives "In use"; installed but not applied
  // gives "Use this package"; not installed gives "Download package" in the primary style.
  const char* text = !installed ? "Download package" : inUse ? "In use" : "Use this package";
  const bool primary = !installed;
  c.button->setText(uiText(text));
  // Progress reports refresh the cards often; the style is given again only when it changes.
  if (c.button->style() == style() || ActionStyle::isPrimary(c.button) != primary) {
    ActionStyle::apply(c.button, primary);
  }
  // On the primary style the icon is white; otherwise it uses the ink colour.
  c.button->setIcon(symbolIcon(installed ? "checkmark.circle" : "arrow.down.circle",
                               primary ? QColor(Qt::white) : Palette::ink()));
  // Disabled when memory is too small, while any package operation shows a label, while recording
  // is not idle, or when the package is already in use.
  const bool enabled =
      supported && !store_.downloadLabel() && store_.phase() == RecordingPhase::idle && !inUse;
  c.button->setEnabled(enabled);
  // Marks the in-use package's button as the selected one.
  ActionStyle::setSelected(c.button, inUse);
  c.unsupported->setVisible(!supported);
  c.unsupported->setText(uiText("This device does not have enough memory for this package."));
}

}  // namespace orvallo
