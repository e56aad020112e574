#include "ui/pages/setup/setup_view.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/store/app_data_files.h"
#include "app/store/app_store.h"
#include "ui/pages/languages/list_parts.h"
#include "ui/pages/languages/spoken_language_sheet.h"
#include "ui/pages/packages/package_choices.h"
#include "ui/pages/pages.h"
#include "ui/shell/action_style.h"
#include "ui/shell/card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/shortcut_command.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace parts = list_parts;

namespace {

constexpr long long kSetupVersion = 1;

// The microphone poll keeps its one-second period exactly.
class PreciseTimer final : public ActivityTimer {
 public:
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    timer_.stop();
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
    QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

// The step badge: the step number, or a check mark when done, on an accent circle.
QLabel* badge(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(30, 30);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(textStyleFont(TextStyle::headline));
  label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 15px; }")
                           .arg(Palette::accent().name(), Palette::ink().name()));
  return label;
}

QHBoxLayout* stepHeader(QLabel*& badgeLabel, QLabel*& title, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  badgeLabel = badge(parent);
  title = parts::text({}, textStyleFont(TextStyle::headline), Palette::ink(), true, parent);
  row->addWidget(badgeLabel);
  row->addWidget(title, 1);
  return row;
}

}  // namespace

SetupView::SetupView(AppStore& store, QDialog& sheet, SetupEnvironment environment)
    : store_(store), sheet_(sheet), environment_(std::move(environment)) {
  setObjectName("setupView");
  if (!environment_.pollTimer) environment_.pollTimer = std::make_unique<PreciseTimer>();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The sheet's bar: "Later" where a dialog's cancel control sits on the leading side.
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 8);
  later_ = new QPushButton;
  later_->setObjectName("setupLater");
  ActionStyle::apply(later_, false);
  connect(later_, &QPushButton::clicked, this, [this] { store_.setShowSetup(false); });
  bar->addWidget(later_);
  bar->addStretch(1);
  sheetTitle_ = parts::text({}, uiFont(14, QFont::DemiBold), Palette::ink(), false, this);
  bar->addWidget(sheetTitle_);
  bar->addStretch(1);
  bar->addSpacing(later_->sizeHint().width());
  outer->addLayout(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("setupScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette canvas = scroll->palette();
  canvas.setColor(QPalette::Window, Palette::canvas());
  scroll->setPalette(canvas);
  scroll->viewport()->setAutoFillBackground(true);
  scroll->viewport()->setPalette(canvas);
  outer->addWidget(scroll, 1);

  auto* area = new QWidget;
  area->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(area);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* columnWidget = new QWidget(area);
  columnWidget->setMaximumWidth(680);
  auto* column = new QVBoxLayout(columnWidget);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);
  centring->addStretch(0);
  centring->addWidget(columnWidget, 1);
  centring->addStretch(0);

  heading_ = parts::text({}, uiFont(30, QFont::Medium, FontDesign::serif), Palette::ink(), true,
                         columnWidget);
  heading_->setObjectName("setupHeading");
  column->addWidget(heading_);
  subtitle_ = parts::text({}, uiFont(14), Palette::muted(), true, columnWidget);
  column->addWidget(subtitle_);

  errorRow_ = new QWidget(columnWidget);
  errorRow_->setObjectName("setupError");
  auto* errorLayout = new QHBoxLayout(errorRow_);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  errorLayout->addWidget(parts::symbol("exclamationmark.circle", 16, systemRed()), 0, Qt::AlignTop);
  errorText_ = parts::text({}, uiFont(13), systemRed(), true, errorRow_);
  errorText_->setObjectName("setupErrorText");
  errorLayout->addWidget(errorText_, 1);
  column->addWidget(errorRow_);

  column->addWidget(buildMicrophoneCard());
  column->addWidget(buildLanguagesCard());
  column->addWidget(buildPackageCard());
  QWidget* choices = makePackageChoices(store_, columnWidget);
  if (choices != nullptr) column->addWidget(choices);
  // Where no global shortcut can be had (Wayland without the portal): the toggle command.
  column->addWidget(new ShortcutCommandBlock(store_, true, columnWidget));

  finish_ = new QPushButton(columnWidget);
  finish_->setObjectName("finishSetup");
  ActionStyle::apply(finish_, true);
  connect(finish_, &QPushButton::clicked, this, &SetupView::finish);
  column->addWidget(finish_, 0, Qt::AlignLeft);
  reopenNote_ = parts::text({}, uiFont(12), Palette::muted(), true, columnWidget);
  column->addWidget(reopenNote_);
  column->addStretch(1);
  scroll->setWidget(area);

  for (auto signal :
       {&AppStore::microphoneAuthorizedChanged, &AppStore::errorChanged, &AppStore::phaseChanged,
        &AppStore::downloadLabelChanged, &AppStore::preferencesChanged,
        &AppStore::installedSpeechChanged, &AppStore::installedTextChanged})
    connect(&store_, signal, this, &SetupView::refresh);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this, &SetupView::refresh);
  refresh();

  sheet_.setMinimumSize(600, 660);
  sheet_.resize(680, 760);

  // The first reading at once, then one a second while the sheet is shown.
  poll();
  environment_.pollTimer->start(kPollInterval, [this] { poll(); });
}

SetupView::~SetupView() {
  environment_.pollTimer->stop();
}

QWidget* SetupView::buildMicrophoneCard() {
  auto* card = new Card;
  card->setObjectName("microphoneCard");
  card->body()->setSpacing(14);
  card->body()->addLayout(stepHeader(micBadge_, micTitle_, card));
  micBadge_->setObjectName("microphoneBadge");
  micText_ = parts::text({}, uiFont(13), Palette::ink(), true, card);
  card->body()->addWidget(micText_);
  auto* buttons = new QHBoxLayout;
  micButton_ = new QPushButton(card);
  micButton_->setObjectName("allowMicrophone");
  ActionStyle::apply(micButton_, true);
  // The request is not bound to the sheet: it runs to its end on the store.
  connect(micButton_, &QPushButton::clicked, &store_, [store = &store_] {
    QMetaObject::invokeMethod(
        store, [store] { store->requestMicrophone(); }, Qt::QueuedConnection);
  });
  buttons->addWidget(micButton_);
  openSettings_ = new QPushButton(card);
  openSettings_->setObjectName("openMicrophoneSettings");
  ActionStyle::apply(openSettings_, false);
  connect(openSettings_, &QPushButton::clicked, this, [this] { store_.openMicrophoneSettings(); });
  buttons->addWidget(openSettings_);
  buttons->addStretch(1);
  card->body()->addLayout(buttons);
  return card;
}

QWidget* SetupView::buildLanguagesCard() {
  auto* card = new Card;
  card->setObjectName("languagesCard");
  card->body()->setSpacing(12);
  card->body()->addLayout(stepHeader(languagesBadge_, languagesTitle_, card));
  languagesBadge_->setObjectName("languagesBadge");
  languagesText_ = parts::text({}, uiFont(14), Palette::ink(), true, card);
  card->body()->addWidget(languagesText_);
  languagesButton_ = new QPushButton(card);
  languagesButton_->setObjectName("setupSpokenLanguages");
  ActionStyle::apply(languagesButton_, false);
  connect(languagesButton_, &QPushButton::clicked, this,
          [this] { openSpokenLanguageSheet(store_, &sheet_); });
  card->body()->addWidget(languagesButton_, 0, Qt::AlignLeft);
  return card;
}

QWidget* SetupView::buildPackageCard() {
  auto* card = new Card;
  card->setObjectName("packageCard");
  card->body()->setSpacing(14);
  card->body()->addLayout(stepHeader(packageBadge_, packageTitle_, card));
  packageBadge_->setObjectName("packageBadge");
  packageText_ = parts::text({}, uiFont(13), Palette::ink(), true, card);
  card->body()->addWidget(packageText_);
  // A failed download is told here, beside the choice the user just made, rather than at
  // the top of the sheet or in the window's banner behind it.
  packageErrorRow_ = new QWidget(card);
  packageErrorRow_->setObjectName("setupPackageError");
  auto* errorLayout = new QHBoxLayout(packageErrorRow_);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  errorLayout->addWidget(parts::symbol("exclamationmark.circle", 16, systemRed()), 0, Qt::AlignTop);
  packageErrorText_ = parts::text({}, uiFont(13), systemRed(), true, packageErrorRow_);
  packageErrorText_->setObjectName("setupPackageErrorText");
  packageErrorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorLayout->addWidget(packageErrorText_, 1);
  card->body()->addWidget(packageErrorRow_);
  return card;
}

void SetupView::poll() {
  store_.refreshMicrophone();
}

bool SetupView::canFinish() const {
  return store_.microphoneAuthorized() && store_.isSelectedPackageInstalled() &&
         !store_.downloadLabel();
}

void SetupView::refresh() {
  later_->setText(uiText("Later"));
  sheetTitle_->setText(uiText("Quick setup"));
  heading_->setText(uiText("Make Parlanto ready."));
  subtitle_->setText(uiText("Set up once, then turn your voice into text offline."));
  const std::optional<std::string>& error = store_.error();
  const bool downloadFailed = error && error == store_.downloadFailure();
  if (error && !downloadFailed) {
    errorText_->setText(
        withWholeCommands(InterfaceText::instance().message(QString::fromStdString(*error))));
    errorRow_->show();
  } else {
    errorRow_->hide();
  }
  packageErrorRow_->setVisible(downloadFailed);
  if (downloadFailed) packageErrorText_->setText(QString::fromStdString(*error));

  const bool microphone = store_.microphoneAuthorized();
  micBadge_->setText(microphone ? QStringLiteral("✓") : QStringLiteral("1"));
  micTitle_->setText(uiText("Allow the microphone"));
  micText_->setText(
      uiText("Parlanto needs your microphone for dictation. Recognition happens on this device; "
             "no Apple Speech permission is needed."));
  micButton_->setText(uiText(microphone ? "Microphone allowed" : "Allow microphone"));
  micButton_->setEnabled(!microphone);
  ActionStyle::setSelected(micButton_, microphone);
  openSettings_->setText(uiText("Open Settings"));

  // The steps are numbered in order; spoken languages count as done once any are chosen.
  const bool languages = !store_.preferences().speechProfile().languages().empty();
  languagesBadge_->setText(languages ? QStringLiteral("✓") : QStringLiteral("2"));
  languagesTitle_->setText(uiText("Spoken languages"));
  languagesText_->setText(
      uiText("Mixing Cantonese and English? Choose up to three spoken languages, or start with a "
             "regional suggestion."));
  languagesButton_->setText(QString::fromStdString(store_.spokenLanguagesSummary()));
  languagesButton_->setEnabled(store_.phase() == RecordingPhase::idle);

  packageBadge_->setText(store_.isSelectedPackageInstalled() ? QStringLiteral("✓")
                                                             : QStringLiteral("3"));
  packageTitle_->setText(uiText("Choose your offline package"));
  packageText_->setText(
      uiText("Speech recognition and writing assistance, ready in one download. Choose the "
             "package that suits your device."));

  finish_->setText(uiText("Finish setup"));
  finish_->setEnabled(canFinish());
  reopenNote_->setText(uiText("You can reopen this guide in Settings at any time."));
}

void SetupView::finish() {
  // The sheet closes whether or not the version could be written; a failure shows in the
  // banner and the sheet comes back at the next start.
  store_.saveSetupVersion(kSetupVersion, app_files::kSetupVersion);
  store_.setShowSetup(false);
}

RootView::SheetBuilder quickSetupSheetBuilder(std::function<SetupEnvironment()> makeEnvironment) {
  return [makeEnvironment](AppStore& store, QDialog& sheet) -> QWidget* {
    return new SetupView(store, sheet, makeEnvironment ? makeEnvironment() : SetupEnvironment{});
  };
}

void installQuickSetupSheet() {
  RootView::setSheetBuilder(SheetKind::quickSetup, quickSetupSheetBuilder());
}

}  // namespace orvallo
