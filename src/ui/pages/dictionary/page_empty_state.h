// PageEmptyState: the centred block (symbol, title, message) a page shows in place of an
// empty list; used by the dictionary and history pages. Title and message are interface
// keys, looked up whenever the interface language changes.
#pragma once

#include <string>

#include <QString>
#include <QWidget>

class QLabel;

namespace orvallo {

class PageEmptyState : public QWidget {
  Q_OBJECT

 public:
  PageEmptyState(QString symbol, std::string title, std::string message, QWidget* parent = nullptr);

  // The history page changes its texts with a setting and with its search.
  void setTitle(std::string title);
  void setMessage(std::string message);

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }

 private:
  void retranslate();

  std::string titleKey_, messageKey_;
  QLabel* title_;
  QLabel* message_;
};

}  // namespace orvallo
