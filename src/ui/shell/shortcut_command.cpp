#include "ui/shell/shortcut_command.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

std::string lookUp(std::string_view key) {
  return uiText(key).toStdString();
}

QLabel* wrappingLabel(const char* name, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFont(font);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  setTextColour(label, Palette::muted());
  return label;
}

constexpr QChar kWordJoiner(0x2060);

// A line may break after a hyphen or a slash, so `--toggle` would otherwise end one line with
// "--", and a path could be split at its folders.
QString joined(const QString& command) {
  QString whole;
  for (QChar c : command) {
    if (c == QLatin1Char(' ')) {
      whole += QChar::Nbsp;
    } else {
      whole += c;
      if (c == QLatin1Char('-') || c == QLatin1Char('/')) whole += kWordJoiner;
    }
  }
  return whole;
}

}  // namespace

QString withWholeCommands(const QString& text) {
  QString shown = text;
  // The messages name the installed command; a build that is not installed shows its own
  // path, which holds the installed name: the longer one goes first.
  for (const QString& command : {QString::fromStdString(desktop::toggleCommand()),
                                 QStringLiteral("orvallo-desktop --toggle")}) {
    shown.replace(command, joined(command));
  }
  return shown;
}

void keepCopiedCommandsWhole(QLabel* label) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  QObject::connect(clipboard, &QClipboard::changed, label,
                   [label, clipboard](QClipboard::Mode mode) {
                     const QString copied = clipboard->text(mode);
                     // The selection keeps its no-break spaces, the copy has plain ones.
                     const auto spaced = [](QString text) {
                       return text.replace(QChar::Nbsp, QLatin1Char(' '));
                     };
                     if (!copied.contains(kWordJoiner) || !label->hasSelectedText() ||
                         spaced(label->selectedText()) != spaced(copied))
                       return;
                     // Replaced from the event loop: the clipboard takes no new text while it
                     // announces one.
                     QMetaObject::invokeMethod(
                         label,
                         [clipboard, copied, mode] {
                           if (clipboard->text(mode) == copied)
                             clipboard->setText(QString(copied).remove(kWordJoiner), mode);
                         },
                         Qt::QueuedConnection);
                   });
}

QString shortcutKeys(AppStore& store) {
  return QString::fromStdString(desktop::shortcutKeysText(store.desktop().shortcutState(), lookUp));
}

QString shortcutStateLine(AppStore& store) {
  return QString::fromStdString(
      desktop::shortcutStateText(store.desktop().shortcutState(), lookUp));
}

ShortcutCommandBlock::ShortcutCommandBlock(AppStore& store, bool withLead, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName("shortcutCommand");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (withLead) {
    lead_ = wrappingLabel("shortcutCommandLead", uiFont(13), this);
    setTextColour(lead_, Palette::ink());
    column->addWidget(lead_);
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  command_ = new QLabel(QString::fromStdString(desktop::toggleCommand()), this);
  command_->setObjectName("shortcutCommandText");
  command_->setFont(monospacedFont(12));
  command_->setTextFormat(Qt::PlainText);
  command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(command_, Palette::ink());
  row->addWidget(command_);
  copy_ = new QPushButton(this);
  copy_->setObjectName("copyShortcutCommand");
  connect(copy_, &QPushButton::clicked, this,
          [this] { store_.desktop().copy(command_->text().toStdString()); });
  row->addWidget(copy_);
  row->addStretch(1);
  column->addLayout(row);
  where_ = wrappingLabel("shortcutCommandWhere", uiFont(12), this);
  column->addWidget(where_);

  connect(&store_.desktop(), &desktop::DesktopIntegration::shortcutStateChanged, this,
          &ShortcutCommandBlock::refresh);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &ShortcutCommandBlock::refresh);
  refresh();
}

void ShortcutCommandBlock::refresh() {
  if (lead_ != nullptr) lead_->setText(uiText(desktop::texts::kStateByCommand));
  copy_->setText(uiText(desktop::texts::kCopyCommand));
  where_->setText(uiText(desktop::texts::kWhereToBind));
  setVisible(store_.desktop().shortcutState().kind == desktop::ShortcutState::Kind::byCommand);
}

}  // namespace orvallo
