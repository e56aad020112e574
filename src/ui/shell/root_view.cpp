#include "ui/shell/root_view.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>

#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/pill.h"
#include "ui/shell/post_once.h"
#include "ui/shell/shortcut_command.h"
#include "ui/shell/sidebar_row.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

constexpr int kSidebarWidth = 220;
constexpr int kColumnMaxWidth = 1060;
constexpr int kDefaultSpacing = 8;  // between the items of a row that names no spacing

const char* symbolOf(AppPage page) {
  switch (page) {
    case AppPage::dictate:
      return "waveform";
    case AppPage::history:
      return "clock.arrow.circlepath";
    case AppPage::dictionary:
      return "character.book.closed";
    case AppPage::models:
      return "square.stack.3d.up";
    case AppPage::settings:
      return "slider.horizontal.3";
  }
  return "waveform";
}

const char* identifierOf(AppPage page) {
  switch (page) {
    case AppPage::dictate:
      return "sidebar-dictate";
    case AppPage::history:
      return "sidebar-history";
    case AppPage::dictionary:
      return "sidebar-dictionary";
    case AppPage::models:
      return "sidebar-models";
    case AppPage::settings:
      return "sidebar-settings";
  }
  return "";
}

// A widget that fills itself with a rounded rectangle.
class RoundedPanel : public QWidget {
 public:
  RoundedPanel(QColor fill, qreal radius, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, fill_);
  }

 private:
  QColor fill_;
  qreal radius_;
};

std::map<AppPage, RootView::PageBuilder>& pageBuilders() {
  static std::map<AppPage, RootView::PageBuilder> builders;
  return builders;
}

std::map<SheetKind, RootView::SheetBuilder>& sheetBuilders() {
  static std::map<SheetKind, RootView::SheetBuilder> builders;
  return builders;
}

template <class Kind, class Builder>
bool hasBuilder(const std::map<Kind, Builder>& builders, Kind kind) {
  const auto found = builders.find(kind);
  return found != builders.end() && static_cast<bool>(found->second);
}

const char* sheetIdentifier(SheetKind kind) {
  switch (kind) {
    case SheetKind::quickSetup:
      return "quickSetupSheet";
    case SheetKind::sentenceCorrection:
      return "sentenceCorrectionSheet";
    case SheetKind::correctionCenter:
      return "correctionCenterSheet";
  }
  return "";
}

const char* sheetTitle(SheetKind kind) {
  switch (kind) {
    case SheetKind::quickSetup:
      return "Quick setup";
    case SheetKind::sentenceCorrection:
      return "Correct transcript";
    case SheetKind::correctionCenter:
      return "Corrections & feedback";
  }
  return "";
}

// Each page and sheet is built in its own folder and plugged in by installPages(). A kind
// left without a builder is a mistake in how the program was put together: it stops the start
// here, before a user could meet an empty page or sheet.
void requireBuilders() {
  for (AppPage page : allAppPages())
    if (!hasBuilder(pageBuilders(), page))
      throw std::logic_error("no builder for the page \"" + std::string(storedText(page)) + "\"");
  for (SheetKind kind : kAllSheetKinds)
    if (!hasBuilder(sheetBuilders(), kind))
      throw std::logic_error("no builder for the sheet \"" + std::string(sheetIdentifier(kind)) +
                             "\"");
}

}  // namespace

void RootView::setPageBuilder(AppPage page, PageBuilder builder) {
  pageBuilders()[page] = std::move(builder);
}

void RootView::setSheetBuilder(SheetKind kind, SheetBuilder builder) {
  sheetBuilders()[kind] = std::move(builder);
}

RootView::RootView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), retiredPages_(std::make_unique<QWidget>()) {
  requireBuilders();
  retiredPages_->setObjectName("retiredPages");
  setObjectName("rootView");
  setMinimumSize(950, 700);
  fillWithCanvas(this);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildSidebar());
  auto* separator = new QWidget(this);
  separator->setObjectName("sidebarSeparator");
  separator->setFixedWidth(1);
  separator->setAutoFillBackground(true);
  QPalette line = separator->palette();
  line.setColor(QPalette::Window, Palette::line());
  separator->setPalette(line);
  row->addWidget(separator);
  row->addWidget(buildMainColumn(), 1);

  connect(&store_, &AppStore::pageChanged, this, [this] {
    showPage();
    updateSidebar();
    updateHeader();
  });
  connect(&store_, &AppStore::phaseChanged, this, &RootView::updateSidebar);
  connect(&store_, &AppStore::errorChanged, this, &RootView::updateBanner);
  connect(&store_, &AppStore::statusChanged, this, &RootView::updateBanner);
  connect(&store_, &AppStore::showSetupChanged, this, &RootView::scheduleSheets);
  connect(&store_, &AppStore::showCorrectionCenterChanged, this, &RootView::scheduleSheets);
  connect(&store_, &AppStore::correctionDraftChanged, this, &RootView::scheduleSheets);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &RootView::retranslate);

  retranslate();
  showPage();
  updateBanner();
  scheduleSheets();
}

RootView::~RootView() {
  closingSheet_ = true;  // a sheet closed by the window going away is not a dismissal
  if (sheet_) delete sheet_;
}

QWidget* RootView::buildSidebar() {
  auto* sidebar = new QWidget(this);
  sidebar->setObjectName("sidebar");
  sidebar->setFixedWidth(kSidebarWidth);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Brand.
  auto* brandRow = new QHBoxLayout;
  brandRow->setContentsMargins(24, 46, 24, 44);
  brandRow->setSpacing(9);
  auto* tile = new RoundedPanel(Palette::accent(), 11, sidebar);
  tile->setObjectName("brandTile");
  tile->setFixedSize(34, 34);
  auto* tileLayout = new QHBoxLayout(tile);
  tileLayout->setContentsMargins(0, 0, 0, 0);
  auto* tileSymbol = new QLabel(tile);
  tileSymbol->setPixmap(
      symbolPixmap("waveform", 19, Palette::ink(), SymbolWeight::bold, qApp->devicePixelRatio()));
  tileSymbol->setAlignment(Qt::AlignCenter);
  tileLayout->addWidget(tileSymbol);
  brandRow->addWidget(tile);
  brand_ = makeLabel(sidebar, "brandName", uiFont(21, QFont::DemiBold, FontDesign::standard, -0.7),
                     Palette::ink());
  brandRow->addWidget(brand_);
  brandRow->addStretch(1);
  column->addLayout(brandRow);

  // Section label.
  sectionLabel_ =
      makeLabel(sidebar, "sectionLabel", uiFont(9, QFont::DemiBold, FontDesign::standard, 1.6),
                Palette::muted());
  sectionLabel_->setContentsMargins(26, 0, 26, 14);
  column->addWidget(sectionLabel_);

  // Page rows.
  for (AppPage page : allAppPages()) {
    auto* rowButton = new SidebarRow(symbolOf(page), sidebar);
    rowButton->setObjectName(identifierOf(page));
    connect(rowButton, &SidebarRow::clicked, this, [this, page] {
      if (store_.page() != page) store_.setPage(page);
    });
    rows_[page] = rowButton;
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(13, 0, 13, 5);
    holder->addWidget(rowButton);
    column->addLayout(holder);
  }
  column->addStretch(1);

  // Privacy card.
  QColor wash = Palette::wash();
  wash.setAlphaF(0.8f);
  auto* privacy = new RoundedPanel(wash, 15, sidebar);
  privacy->setObjectName("privacyCard");
  auto* privacyLayout = new QVBoxLayout(privacy);
  privacyLayout->setContentsMargins(17, 17, 17, 17);
  privacyLayout->setSpacing(10);
  auto* shield = new QLabel(privacy);
  shield->setPixmap(symbolPixmap("lock.shield", 22, Palette::ink(), SymbolWeight::regular,
                                 qApp->devicePixelRatio()));
  privacyLayout->addWidget(shield);
  privacyTitle_ = makeLabel(privacy, "privacyTitle", uiFont(12, QFont::DemiBold), Palette::ink());
  privacyLayout->addWidget(privacyTitle_);
  privacyText_ = makeLabel(privacy, "privacyText", uiFont(11), Palette::muted());
  privacyText_->setWordWrap(true);
  privacyLayout->addWidget(privacyText_);
  auto* privacyHolder = new QVBoxLayout;
  privacyHolder->setContentsMargins(16, 16, 16, 16);
  privacyHolder->addWidget(privacy);
  column->addLayout(privacyHolder);

  // Status line.
  auto* status = new QHBoxLayout;
  status->setContentsMargins(25, 0, 25, 24);
  status->setSpacing(kDefaultSpacing);
  auto* dot = new RoundedPanel(Palette::ink(), 3, sidebar);
  dot->setFixedSize(6, 6);
  status->addWidget(dot, 0, Qt::AlignVCenter);
  localFirst_ = makeLabel(sidebar, "localFirst",
                          uiFont(9, QFont::DemiBold, FontDesign::standard, 1.4), Palette::ink());
  status->addWidget(localFirst_);
  status->addStretch(1);
  version_ = makeLabel(sidebar, "versionText", uiFont(10), Palette::muted());
  status->addWidget(version_);
  column->addLayout(status);
  return sidebar;
}

QWidget* RootView::buildMainColumn() {
  auto* main = new QWidget(this);
  main->setObjectName("mainColumn");
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(36, 29, 36, 24);
  header->setSpacing(kDefaultSpacing);
  headerWorkspace_ = makeLabel(main, "headerWorkspace", uiFont(11), Palette::muted());
  auto* slash = makeLabel(main, "headerSlash", uiFont(11), Palette::line());
  slash->setText("/");
  headerTitle_ = makeLabel(main, "headerTitle", uiFont(11), Palette::ink());
  header->addWidget(headerWorkspace_);
  header->addWidget(slash);
  header->addWidget(headerTitle_);
  header->addStretch(1);
  auto* pill = new Pill("On-device processing", QString("lock"), main);
  pill->setObjectName("onDevicePill");
  header->addWidget(pill);
  column->addLayout(header);

  // Message banner.
  banner_ = new RoundedPanel(Palette::wash(), 12, main);
  banner_->setObjectName("messageBanner");
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(14, 14, 14, 14);
  bannerRow->setSpacing(10);
  bannerSymbol_ = new QLabel(banner_);
  bannerSymbol_->setObjectName("bannerSymbol");
  bannerRow->addWidget(bannerSymbol_, 0, Qt::AlignTop);
  bannerMessage_ = makeLabel(banner_, "bannerMessage", uiFont(12), Palette::ink());
  bannerMessage_->setWordWrap(true);
  bannerMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  keepCopiedCommandsWhole(bannerMessage_);
  bannerMessage_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bannerRow->addWidget(bannerMessage_, 1, Qt::AlignTop);
  auto* close = new QToolButton(banner_);
  close->setObjectName("dismissMessage");
  close->setAutoRaise(true);
  close->setIcon(symbolIcon("xmark", Palette::ink()));
  close->setIconSize(QSize(12, 12));
  close->setCursor(Qt::ArrowCursor);
  connect(close, &QToolButton::clicked, this, [this] { store_.dismissMessage(); });
  bannerRow->addWidget(close, 0, Qt::AlignTop);
  auto* bannerHolder = new QVBoxLayout;
  bannerHolder->setContentsMargins(36, 0, 36, 10);
  bannerHolder->addWidget(banner_);
  column->addLayout(bannerHolder);

  // Page content.
  scroll_ = new QScrollArea(main);
  scroll_->setObjectName("pageScroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* area = new QWidget;
  area->setObjectName("pageArea");
  area->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(area);
  centring->setContentsMargins(0, 0, 0, 0);
  centring->setSpacing(0);
  column_ = new QWidget(area);
  column_->setObjectName("pageColumn");
  column_->setMaximumWidth(kColumnMaxWidth);
  column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(36, 14, 36, 34);
  columnLayout_->setSpacing(24);
  columnLayout_->addStretch(1);
  centring->addStretch(0);
  centring->addWidget(column_, 1);
  centring->addStretch(0);
  scroll_->setWidget(area);
  column->addWidget(scroll_, 1);
  return main;
}

void RootView::showPage() {
  const AppPage page = store_.page();
  if (shownPage_ == page && pageView_ != nullptr) return;
  if (pageView_ != nullptr) {
    retirePage(pageView_);  // the page left loses its view-local state
    pageView_ = nullptr;
  }
  pageView_ = pageBuilders().at(page)(page, store_);
  shownPage_ = page;
  if (pageView_ != nullptr) {
    pageView_->setParent(column_);
    columnLayout_->insertWidget(0, pageView_);
    pageView_->show();
  }
  // A page opens at its top, its heading in view, whatever the page left was scrolled to.
  scroll_->verticalScrollBar()->setValue(0);
}

void RootView::retirePage(QWidget* page) {
  // A page is often left from inside one of its own signals (a button of the page, or of a
  // sheet it opened, that shows another page), whose delivery goes on after this returns: the
  // view is deleted on a later turn of the event loop. Until then it is hidden (the focus moves
  // on) and held outside the window, out of its layout and of every look-up by name or type.
  columnLayout_->removeWidget(page);
  page->hide();
  page->setParent(retiredPages_.get());
  page->deleteLater();
}

void RootView::updateSidebar() {
  for (auto& [page, row] : rows_) {
    row->setSelected(page == store_.page());
    row->setShowsRecordingDot(page == AppPage::dictate &&
                              store_.phase() == RecordingPhase::recording);
  }
}

void RootView::updateHeader() {
  headerTitle_->setText(uiText(storedText(store_.page())));
}

void RootView::updateBanner() {
  const std::optional<std::string>& message = store_.error() ? store_.error() : store_.status();
  if (!message) {
    banner_->hide();
    return;
  }
  bannerSymbol_->setPixmap(symbolPixmap(store_.error() ? "exclamationmark.circle" : "info.circle",
                                        14, Palette::ink(), SymbolWeight::regular,
                                        devicePixelRatioF()));
  bannerSymbol_->setProperty("symbol", store_.error() ? "exclamationmark.circle" : "info.circle");
  bannerMessage_->setText(
      withWholeCommands(InterfaceText::instance().message(QString::fromStdString(*message))));
  banner_->show();
}

void RootView::updateVersion() {
  // The version is read each time, like the bundle's version string.
  version_->setText("v" + QApplication::applicationVersion());
}

void RootView::retranslate() {
  brand_->setText(uiText("Parlanto"));
  sectionLabel_->setText(uiText("YOUR WORKSPACE"));
  privacyTitle_->setText(uiText("Your voice. Your device."));
  privacyText_->setText(uiText("AI runs on this device.\nOptional iCloud text sync."));
  localFirst_->setText(uiText("LOCAL FIRST"));
  headerWorkspace_->setText(uiText("Workspace"));
  for (auto& [page, row] : rows_) row->setText(uiText(storedText(page)));
  updateVersion();
  updateSidebar();
  updateHeader();
  updateBanner();
  if (sheet_ && sheetKind_) sheet_->setWindowTitle(uiText(sheetTitle(*sheetKind_)));
}

bool RootView::isAskedFor(SheetKind kind) const {
  switch (kind) {
    case SheetKind::quickSetup:
      return store_.showSetup();
    case SheetKind::sentenceCorrection:
      return store_.correctionDraft().has_value();
    case SheetKind::correctionCenter:
      return store_.showCorrectionCenter();
  }
  return false;
}

std::optional<SheetKind> RootView::openSheet() const {
  return sheet_ ? sheetKind_ : std::nullopt;
}

void RootView::scheduleSheets() {
  // Changes made in one go (several fields set by one operation, or at start-up) are looked at
  // together, so the order of the sheets decides rather than the order of the assignments.
  postOnce(this, sheetsScheduled_, [this] { updateSheets(); });
}

void RootView::updateSheets() {
  if (closingSheet_) return;
  if (sheet_ && sheetKind_) {
    const bool sameDraft =
        *sheetKind_ != SheetKind::sentenceCorrection ||
        (store_.correctionDraft() && store_.correctionDraft()->id == sheetDraftID_);
    if (isAskedFor(*sheetKind_) && sameDraft) return;  // one sheet at a time
    // The store no longer asks for it, or a draft with another id replaces the content.
    closeSheet();
  }
  for (SheetKind kind : kAllSheetKinds) {
    if (isAskedFor(kind)) {
      presentSheet(kind);
      return;
    }
  }
}

void RootView::closeSheet() {
  if (!sheet_) return;
  closingSheet_ = true;
  QDialog* dialog = sheet_;
  sheet_ = nullptr;
  sheetKind_.reset();
  sheetDraftID_.reset();
  dialog->close();
  dialog->deleteLater();
  closingSheet_ = false;
}

void RootView::presentSheet(SheetKind kind) {
  auto* dialog = new QDialog(window());
  dialog->setObjectName(sheetIdentifier(kind));
  dialog->setWindowTitle(uiText(sheetTitle(kind)));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setLocale(QLocale(QString::fromStdString(InterfaceText::instance().resolvedCode())));
  fillWithCanvas(dialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  if (QWidget* content = sheetBuilders().at(kind)(store_, *dialog)) layout->addWidget(content);
  sheet_ = dialog;
  sheetKind_ = kind;
  if (kind == SheetKind::sentenceCorrection && store_.correctionDraft()) {
    sheetDraftID_ = store_.correctionDraft()->id;
  }
  connect(dialog, &QDialog::finished, this, [this, dialog, kind] {
    if (closingSheet_ || sheet_ != dialog) return;
    // Dismissal writes the store's flag; nothing else happens on dismissal.
    sheet_ = nullptr;
    sheetKind_.reset();
    sheetDraftID_.reset();
    dialog->deleteLater();
    switch (kind) {
      case SheetKind::quickSetup:
        store_.setShowSetup(false);
        break;
      case SheetKind::sentenceCorrection:
        store_.setCorrectionDraft(std::nullopt);
        break;
      case SheetKind::correctionCenter:
        store_.setShowCorrectionCenter(false);
        break;
    }
    updateSheets();
  });
  dialog->open();
}

}  // namespace orvallo
