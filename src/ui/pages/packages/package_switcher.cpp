/*
 * Draws the writing-assistance switcher: a caption over one capsule chip per offline package. Each
 * chip is painted by hand with a state symbol, its title and a tinted fill. refresh reads the
 * store to give each chip its state, title, localized accessible description and enabled flag. It
 * reruns on preference, phase, download label, installation and language changes. A click goes to
 * select, which uses the stored chip state either to switch packages through the store or to open
 * the models page.
 */
#include "ui/pages/packages/package_switcher.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Gives the symbol drawn for each state. The return after the switch covers values outside the
// three cases.
const char* symbolOf(PackageSwitchChip::State state) {
  switch (state) {
    case PackageSwitchChip::State::inUse:
      return "checkmark.circle.fill";
    case PackageSwitchChip::State::downloaded:
      return "circle";
    case PackageSwitchChip::State::notDownloaded:
      return "arrow.down.circle";
  }
  return "circle";
}

// Gives the English value of each state. The store localizes it before it becomes the chip's
// accessible description.
const char* valueOf(PackageSwitchChip::State state) {
  switch (state) {
    case PackageSwitchChip::State::inUse:
      return "In use";
    case PackageSwitchChip::State::downloaded:
      return "Downloaded";
    case PackageSwitchChip::State::notDownloaded:
      return "Not downloaded";
  }
  return "";
}

}  // namespace

PackageSwitchChip::PackageSwitchChip(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::ArrowCursor);
  setFont(uiFont(13));
  setIconSize(QSize(14, 14));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stores the state, publishes its symbol name as the "symbol" property and asks for a repaint.
void PackageSwitchChip::setState(State state) {
  state_ = state;
  setProperty("symbol", symbolOf(state));
  update();
}

// Width is the text, plus the icon, plus the 6 px gap, plus 32 px of padding; 60 px of text with a
// 14 px icon gives 112. Height adds 20 to the taller of the font and the icon.
QSize PackageSwitchChip::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + iconSize().width() + 6 + 32,
          std::max(metrics.height(), iconSize().height()) + 20};
}

void PackageSwitchChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The package in use cannot be chosen again, but it is the choice made, not an unavailable one.
  if (!isEnabled() && state_ != State::inUse) painter.setOpacity(0.5);
  QPainterPath capsule;
  // A radius of half the height gives fully round ends.
  const qreal radius = height() / 2.0;
  capsule.addRoundedRect(QRectF(rect()), radius, radius);
  // An in-use chip is filled with ink at 12% alpha; others with black at 6%.
  QColor fill = state_ == State::inUse ? Palette::ink() : QColor(Qt::black);
  fill.setAlphaF(state_ == State::inUse ? 0.12f : 0.06f);
  painter.fillPath(capsule, fill);

  // Symbol and title, centred together.
  const QFontMetrics metrics(font());
  const int gap = 6;
  const int width = iconSize().width() + gap + metrics.horizontalAdvance(text());
  // Example: a chip 200 wide with a 14 px icon, a 6 px gap and 60 px of text has content 80 wide.
  // The icon then starts at 60 and the text at 80.
  int x = (this->width() - width) / 2;
  const QPixmap symbol = symbolPixmap(symbolOf(state_), iconSize().width(), Palette::ink(),
                                      SymbolWeight::regular, devicePixelRatioF());
  painter.drawPixmap(QRect(QPoint(x, (height() - iconSize().height()) / 2), iconSize()), symbol);
  x += iconSize().width() + gap;
  painter.setPen(Palette::ink());
  painter.setFont(font());
  // The text rectangle runs from x to the right edge and is centred vertically.
  painter.drawText(QRect(x, 0, this->width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
}

PackageSwitcherView::PackageSwitcherView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName("packageSwitcher");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  caption_ =
      makeLabel(this, "switcherCaption", textStyleFont(TextStyle::caption), secondaryTextColour());
  column->addWidget(caption_);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  // Each chip is stored at its package's enum value, the same index chip() and refresh read.
  for (OfflinePackage package : allOfflinePackages()) {
    auto* chip = new PackageSwitchChip(this);
    chip->setObjectName(QString("switch-package-%1").arg(QString::fromUtf8(storedText(package))));
    connect(chip, &QPushButton::clicked, this, [this, package] { select(package); });
    chips_[static_cast<std::size_t>(package)] = chip;
    row->addWidget(chip, 1);
  }
  column->addLayout(row);

  // These are the changes that refresh depends on: preferences, phase, download label and
  // installed models.
  for (auto signal :
       {&AppStore::preferencesChanged, &AppStore::phaseChanged, &AppStore::downloadLabelChanged,
        &AppStore::installedSpeechChanged, &AppStore::installedTextChanged}) {
    connect(&store_, signal, this, &PackageSwitcherView::refresh);
  }
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &PackageSwitcherView::refresh);
  refresh();
}

void PackageSwitcherView::refresh() {
  caption_->setText(uiText("Writing assistance"));
  for (OfflinePackage package : allOfflinePackages()) {
    PackageSwitchChip* chip = chips_[static_cast<std::size_t>(package)];
    const bool installed = store_.isPackageInstalled(package);
    const bool inUse = installed && store_.packageMatch(package).isApplied(store_.preferences());
    // In use requires the package to be installed and its match applied to the preferences.
    // Installed alone gives downloaded.
    const PackageSwitchChip::State state = inUse       ? PackageSwitchChip::State::inUse
                                           : installed ? PackageSwitchChip::State::downloaded
                                                       : PackageSwitchChip::State::notDownloaded;
    chip->setState(state);
    chip->setText(uiText(title(package)));
    chip->setAccessibleDescription(QString::fromStdString(store_.localized(valueOf(state))));
    // Disabled when in use, unsupported on this device, during a package operation, or while
    // recording is not idle. A disabled in-use chip still paints at full opacity.
    chip->setEnabled(!inUse && isSupported(package) && !store_.downloadLabel() &&
                     store_.phase() == RecordingPhase::idle);
  }
}

// A downloaded or in-use chip asks the store to switch; a not-downloaded chip opens the models
// page instead.
void PackageSwitcherView::select(OfflinePackage package) {
  // The state of the render the user saw decides; the store refuses a switch that no
  // longer applies.
  if (chips_[static_cast<std::size_t>(package)]->state() !=
      PackageSwitchChip::State::notDownloaded) {
    store_.switchPackage(package);
  } else {
    store_.setPage(AppPage::models);
  }
}

}  // namespace orvallo
