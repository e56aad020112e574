// PageHeading: a page's eyebrow (shown in upper case), title and subtitle. The three texts
// are interface keys, looked up in the interface language whenever it changes.
#pragma once

#include <string>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orvallo {

class PageHeading : public QWidget {
  Q_OBJECT

 public:
  PageHeading(std::string eyebrow, std::string title, std::string subtitle,
              QWidget* parent = nullptr);

  // Names `page` and lays it out as a column without margins, 24 between its parts, that
  // starts with a heading of these texts; returns the column for the rest of the page.
  static QVBoxLayout* startPage(QWidget* page, const char* objectName, std::string eyebrow,
                                std::string title, std::string subtitle);

  QLabel* eyebrowLabel() const { return eyebrowLabel_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }

 private:
  void retranslate();

  std::string eyebrow_, title_, subtitle_;
  QLabel* eyebrowLabel_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
};

}  // namespace orvallo
