#include "ui/pages/dictionary/dictionary_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include "app/store/app_store.h"
#include "platform/text.h"
#include "ui/pages/dictionary/page_empty_state.h"
#include "ui/shell/action_style.h"
#include "ui/shell/card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

constexpr char kLimitNote[] = "Limit reached: at most %lld characters.";
constexpr char kNote[] =
    "A word helps recognition. Adding a replacement also corrects matching phrases after "
    "transcription. Verbatim and Punctuation modes skip replacements.";

// A wrapped plain text with extra space between its lines, as rich text.
QString withLineSpacing(const QString& text, int pixels) {
  return QStringLiteral(
             "<div style=\"-qt-line-height-type: line-distance; line-height: %1px;\">"
             "%2</div>")
      .arg(pixels)
      .arg(text.toHtmlEscaped());
}

// A one-line verbatim text that gives up width before the row does: narrower than its text it
// ends in an ellipsis, and the whole text is its tool tip. `text()` stays the whole text.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QWidget* parent, const char* objectName, const QFont& font, const QColor& colour)
      : QLabel(parent) {
    setObjectName(objectName);
    setFont(font);
    setTextFormat(Qt::PlainText);
    setTextColour(this, colour);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  QSize minimumSizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("W…")), QLabel::minimumSizeHint().height()};
  }

  bool isElided() const { return shown() != text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
  }
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setToolTip(isElided() ? text() : QString());
  }

 private:
  QString shown() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
  }
};

// Stops a field at the limit the way the dictionary counts, in user-perceived characters (a
// line edit's own maximum counts UTF-16 code units): what is typed or pasted past it is left
// out where it was inserted.
class CharacterLimit final : public QValidator {
 public:
  CharacterLimit(std::size_t limit, QObject* parent) : QValidator(parent), limit_(limit) {}

  State validate(QString& input, int& position) const override {
    const std::vector<std::string> all = text::characters(input.toStdString());
    if (all.size() <= limit_) return Acceptable;
    const std::size_t excess = all.size() - limit_;
    const std::size_t cursor = text::characterCount(input.left(position).toStdString());
    const std::size_t from = cursor >= excess ? cursor - excess : 0;
    std::string head;  // up to the cursor, which stays after what was kept of the insertion
    for (std::size_t i = 0; i < from; ++i) head += all[i];
    std::string tail;
    for (std::size_t i = from + excess; i < all.size(); ++i) tail += all[i];
    input = QString::fromStdString(head + tail);
    position = static_cast<int>(QString::fromStdString(head).size());
    return Acceptable;
  }

 private:
  std::size_t limit_;
};

}  // namespace

std::string DictionaryView::cleanedField(std::string_view typed) {
  std::string cut;
  std::size_t count = 0;
  for (const std::string& character : text::characters(typed)) {
    if (count++ == kFieldLimit) break;
    cut += character;
  }
  return text::trimmed(cut);
}

DictionaryView::DictionaryView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  QVBoxLayout* page =
      PageHeading::startPage(this, "dictionaryView", "Your vocabulary", "Some words are personal.",
                             "Teach Parlanto your names, projects, and the words you use "
                             "every day.");

  // The add form.
  auto* form = new Card(this);
  form->setObjectName("dictionaryForm");
  form->body()->setSpacing(14);
  openCentre_ = new QPushButton(form);
  openCentre_->setObjectName("openCorrectionCenter");
  openCentre_->setIcon(sharedSymbolIcon("arrow.triangle.2.circlepath", Palette::ink()));
  ActionStyle::apply(openCentre_, false);
  connect(openCentre_, &QPushButton::clicked, this,
          [this] { store_.setShowCorrectionCenter(true); });
  form->body()->addWidget(openCentre_, 0, Qt::AlignLeft);
  formTitle_ =
      makeLabel(form, "dictionaryFormTitle", textStyleFont(TextStyle::headline), Palette::ink());
  form->body()->addWidget(formTitle_);
  term_ = new QLineEdit(form);
  term_->setObjectName("dictionaryTerm");
  term_->setValidator(new CharacterLimit(kFieldLimit, term_));
  form->body()->addWidget(term_);
  // A full field takes no more typing without a sound; its note says why.
  termLimit_ = makeLabel(form, "dictionaryTermLimit", uiFont(12), secondaryTextColour());
  form->body()->addWidget(termLimit_);
  replacement_ = new QLineEdit(form);
  replacement_->setObjectName("dictionaryReplacement");
  replacement_->setValidator(new CharacterLimit(kFieldLimit, replacement_));
  form->body()->addWidget(replacement_);
  replacementLimit_ =
      makeLabel(form, "dictionaryReplacementLimit", uiFont(12), secondaryTextColour());
  form->body()->addWidget(replacementLimit_);
  note_ = makeLabel(form, "dictionaryNote", uiFont(12), secondaryTextColour());
  note_->setTextFormat(Qt::RichText);
  note_->setWordWrap(true);
  form->body()->addWidget(note_);
  add_ = new QPushButton(form);
  add_->setObjectName("addDictionaryEntry");
  add_->setIcon(sharedSymbolIcon("plus", Qt::white));
  ActionStyle::apply(add_, true);
  // Return only ends the edit; the button alone adds.
  add_->setAutoDefault(false);
  connect(add_, &QPushButton::clicked, this, &DictionaryView::addEntry);
  form->body()->addWidget(add_, 0, Qt::AlignLeft);
  connect(term_, &QLineEdit::textChanged, this, &DictionaryView::updateAddButton);
  connect(term_, &QLineEdit::textChanged, this, &DictionaryView::updateLimitNotes);
  connect(replacement_, &QLineEdit::textChanged, this, &DictionaryView::updateLimitNotes);
  page->addWidget(form);

  // The entries, or the empty state.
  list_ = new Card(this);
  list_->setObjectName("dictionaryList");
  rows_ = list_->body();
  page->addWidget(list_);
  empty_ = new PageEmptyState("character.book.closed", "An ear for your vocabulary.",
                              "Add your first name, company, or a word that dictation often "
                              "misses.",
                              this);
  empty_->setObjectName("dictionaryEmptyState");
  page->addWidget(empty_);

  connect(&store_, &AppStore::dictionaryChanged, this, &DictionaryView::rebuildList);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &DictionaryView::retranslate);
  retranslate();
  updateAddButton();
  updateLimitNotes();
}

void DictionaryView::updateAddButton() {
  // Enabled by the whole term; a text set from outside the field (not typed, not pasted) may be
  // longer than the limit and is cut to it only when stored.
  add_->setEnabled(!text::trimmed(term_->text().toStdString()).empty());
}

void DictionaryView::updateLimitNotes() {
  termLimit_->setVisible(text::characterCount(term_->text().toStdString()) >= kFieldLimit);
  replacementLimit_->setVisible(text::characterCount(replacement_->text().toStdString()) >=
                                kFieldLimit);
}

void DictionaryView::addEntry() {
  DictionaryEntry entry;
  entry.id = Uuid::random();
  entry.term = cleanedField(term_->text().toStdString());
  entry.replacement = cleanedField(replacement_->text().toStdString());
  if (store_.addDictionaryEntry(entry)) {
    term_->clear();
    replacement_->clear();
  }
}

void DictionaryView::rebuildList() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // Out of the page at once, deleted later: a row's own delete button may be the caller.
    QWidget* row = item->widget();
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
    delete item;
  }
  const std::vector<DictionaryEntry>& entries = store_.dictionary();
  for (const DictionaryEntry& entry : entries) {
    auto* row = new QWidget(list_);
    row->setObjectName("dictionaryRow");
    row->setProperty("entryID", QString::fromStdString(entry.id.toString()));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 13, 0, 13);
    // Long texts end in an ellipsis, so that the delete button stays in the row at any width.
    auto* term =
        new ElidedLabel(row, "dictionaryRowTerm", uiFont(14, QFont::Medium), Palette::ink());
    term->setText(QString::fromStdString(entry.term));
    line->addWidget(term, 0, Qt::AlignVCenter);
    if (!entry.replacement.empty()) {
      auto* arrow = new QLabel(row);
      arrow->setObjectName("dictionaryRowArrow");
      arrow->setPixmap(sharedSymbolPixmap("arrow.right", 13, secondaryTextColour()));
      line->addWidget(arrow, 0, Qt::AlignVCenter);
      auto* replacement =
          new ElidedLabel(row, "dictionaryRowReplacement", uiFont(13), Palette::ink());
      replacement->setText(QString::fromStdString(entry.replacement));
      line->addWidget(replacement, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    auto* remove = new QToolButton(row);
    remove->setObjectName("deleteDictionaryEntry");
    remove->setAutoRaise(true);
    remove->setIcon(sharedSymbolIcon("trash", Palette::ink()));
    remove->setAccessibleName(InterfaceText::instance().format("Delete %@", {entry.term}));
    const Uuid id = entry.id;
    connect(remove, &QToolButton::clicked, this, [this, id] { store_.removeDictionaryEntry(id); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    rows_->addWidget(row);
  }
  list_->setVisible(!entries.empty());
  empty_->setVisible(entries.empty());
}

void DictionaryView::retranslate() {
  openCentre_->setText(uiText("Corrections & feedback"));
  formTitle_->setText(uiText("Add a word or correction"));
  term_->setPlaceholderText(uiText("Word or phrase, e.g. Parlanto"));
  replacement_->setPlaceholderText(uiText("Replace with (optional)"));
  const QString limit =
      InterfaceText::instance().format(kLimitNote, {static_cast<long long>(kFieldLimit)});
  termLimit_->setText(limit);
  replacementLimit_->setText(limit);
  note_->setText(withLineSpacing(uiText(kNote), 4));
  add_->setText(uiText("Add to dictionary"));
  rebuildList();  // the rows' accessibility labels
}

}  // namespace orvallo
