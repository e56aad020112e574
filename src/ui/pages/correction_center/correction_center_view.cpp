/*
 * Builds and drives the corrections sheet: a fixed title bar over a scrolling column with an
 * intro, the notebook's message, rule cards, a live preview of the active rules and report cards.
 * refresh is the one redraw path: it reads the notebook from the store, brings both card lists in
 * line through syncCards and reruns the preview. Store signals, language changes and the view's
 * own edits all lead back to it. Each edit runs through the notebook's update with a lambda that
 * finds the item by id. A deletion waits for a message box and acts on the pending item kept in
 * deletingRule_ or deletingReport_.
 */
#include "ui/pages/correction_center/correction_center_view.h"

#include <algorithm>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "corrections/correction_loop.h"
#include "ui/pages/correction_center/notebook_cards.h"
#include "ui/pages/corrections/remember_wording_sheet.h"
#include "ui/pages/corrections/report_preview.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Upper bound in pixels for the content column's width, however wide the dialog grows.
constexpr int kColumnMaxWidth = 720;

// Brings the cards of a layout in line with a list of items: one card per id, kept and
// updated while the id stays, made for a new id, dropped when the id leaves; the layout
// then holds the cards in the list's order.
template <class CardType, class Item, class Make, class Update>
void syncCards(QVBoxLayout* layout, std::unordered_map<Uuid, CardType*>& cards,
               const std::vector<Item>& items, Make make, Update update) {
  // kept becomes the new id-to-card map; order holds the cards in list order for the layout
  // rebuild.
  std::unordered_map<Uuid, CardType*> kept;
  std::vector<CardType*> order;
  for (const Item& item : items) {
    // A repeated id keeps only its first place, so the same card is never added twice.
    if (kept.contains(item.id)) continue;
    const auto found = cards.find(item.id);
    // A card that already exists is updated in place, so its widget and any focus on it survive
    // the refresh.
    CardType* card = found != cards.end() ? found->second : nullptr;
    if (card != nullptr) {
      update(card, item);
    } else {
      card = make(item);
    }
    kept.emplace(item.id, card);
    order.push_back(card);
  }
  // Any card whose id is not in kept has lost its item and leaves the sheet.
  for (auto& [id, card] : cards) {
    if (kept.contains(id)) continue;
    // Out of the sheet now, deleted later: the card's own button may be the caller.
    card->hide();
    // Taking the card out of its parent at once removes it from the box, while deleteLater lets a
    // signal still running from the card's own button return first.
    card->setParent(nullptr);
    card->deleteLater();
  }
  // From here on the map holds exactly the cards of the current list.
  cards = std::move(kept);
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  for (CardType* card : order) layout->addWidget(card);
}

// Reads the cards in layout order; qobject_cast skips any item whose widget is not a CardType.
template <class CardType>
std::vector<CardType*> cardsIn(QVBoxLayout* layout) {
  std::vector<CardType*> cards;
  for (int i = 0; i < layout->count(); ++i) {
    if (auto* card = qobject_cast<CardType*>(layout->itemAt(i)->widget())) cards.push_back(card);
  }
  return cards;
}

// The question is the alert's text and its window's title.
QMessageBox* makeQuestion(QWidget* parent, const char* name, const char* question,
                          const char* confirmName, const char* cancelName, QPushButton** confirm) {
  // The box is parented to the view and deletes itself on close, so the QPointer fields that hold
  // it become null afterwards.
  auto* box = new QMessageBox(parent);
  box->setObjectName(name);
  box->setWindowTitle(uiText(question));
  box->setText(uiText(question));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  *confirm = box->addButton(uiText("Delete"), QMessageBox::DestructiveRole);
  (*confirm)->setObjectName(confirmName);
  QPushButton* cancel = box->addButton(uiText("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(cancelName);
  // Cancel is the default, so pressing Enter does not delete.
  box->setDefaultButton(cancel);
  return box;
}

}  // namespace

// Builds every widget once with empty texts and hooks the signals; retranslate at the end fills
// the texts and runs the first refresh.
CorrectionCenterView::CorrectionCenterView(AppStore& store, QDialog& dialog)
    : QWidget(&dialog), store_(store), dialog_(dialog) {
  setObjectName("correctionCenterView");
  // The view sizes the dialog it lives in, not itself.
  dialog_.setMinimumSize(560, 680);
  dialog_.resize(640, 760);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The title bar: "Close" where a sheet's cancel control sits, then the title.
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 12);
  close_ = new QPushButton(this);
  close_->setObjectName("closeSheet");
  close_->setAutoDefault(false);
  close_->setFlat(true);
  setTextColour(close_, Palette::ink());
  // Close only rejects the dialog, so whoever opened the dialog decides what happens next.
  connect(close_, &QPushButton::clicked, &dialog_, &QDialog::reject);
  bar->addWidget(close_);
  title_ = makeLabel(this, "sheetTitle", textStyleFont(TextStyle::headline), Palette::ink());
  title_->setAlignment(Qt::AlignCenter);
  bar->addWidget(title_, 1);
  // Balances the close button so that the title sits in the middle.
  auto* balance = new QWidget(this);
  // The spacer takes the close button's width at construction, before retranslate sets the
  // button's text.
  balance->setFixedWidth(close_->sizeHint().width());
  bar->addWidget(balance);
  outer->addLayout(bar);
  auto* rule = new QWidget(this);
  rule->setObjectName("titleBarLine");
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  QPalette line = rule->palette();
  line.setColor(QPalette::Window, Palette::line());
  rule->setPalette(line);
  outer->addWidget(rule);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("correctionCenterScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The area has no parent yet; setWidget below hands it to the scroll area.
  auto* area = new QWidget;
  area->setAutoFillBackground(true);
  QPalette canvas = area->palette();
  canvas.setColor(QPalette::Window, Palette::canvas());
  area->setPalette(canvas);
  auto* centring = new QHBoxLayout(area);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(area);
  column->setObjectName("correctionCenterColumn");
  column->setMaximumWidth(kColumnMaxWidth);
  auto* blocks = new QVBoxLayout(column);
  blocks->setContentsMargins(24, 24, 24, 24);
  blocks->setSpacing(20);
  // The stretch of 1 and top alignment keep the width-capped column at the top of the area rather
  // than stretched to its height.
  centring->addWidget(column, 1, Qt::AlignTop);
  scroll->setWidget(area);
  outer->addWidget(scroll, 1);

  intro_ =
      makeLabel(column, "centreIntro", textStyleFont(TextStyle::subheadline), Palette::muted());
  intro_->setWordWrap(true);
  blocks->addWidget(intro_);
  message_ =
      makeLabel(column, "notebookMessage", textStyleFont(TextStyle::subheadline), systemRed());
  message_->setWordWrap(true);
  blocks->addWidget(message_);
  rulesHeading_ =
      makeLabel(column, "rulesHeading", textStyleFont(TextStyle::title2), Palette::ink());
  blocks->addWidget(rulesHeading_);
  noRules_ = makeLabel(column, "noRulesText", uiFont(13), Palette::muted());
  noRules_->setWordWrap(true);
  blocks->addWidget(noRules_);
  // rulesBox_ and reportsBox_ hold the card layouts, so refresh can hide an empty list in one
  // step.
  rulesBox_ = new QWidget(column);
  rules_ = new QVBoxLayout(rulesBox_);
  rules_->setContentsMargins(0, 0, 0, 0);
  rules_->setSpacing(20);
  blocks->addWidget(rulesBox_);

  // The preview.
  auto* preview = new QWidget(column);
  preview->setObjectName("rulePreview");
  auto* previewColumn = new QVBoxLayout(preview);
  previewColumn->setContentsMargins(0, 0, 0, 0);
  previewColumn->setSpacing(12);
  previewHeading_ =
      makeLabel(preview, "previewHeading", textStyleFont(TextStyle::headline), Palette::ink());
  previewColumn->addWidget(previewHeading_);
  sample_ = new QLineEdit(preview);
  sample_->setObjectName("sampleSentence");
  previewColumn->addWidget(sample_);
  preview_ = makeLabel(preview, "previewOutput", uiFont(13), Palette::ink());
  preview_->setWordWrap(true);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  previewColumn->addWidget(preview_);
  previewCaption_ =
      makeLabel(preview, "previewCaption", textStyleFont(TextStyle::caption), Palette::muted());
  previewCaption_->setWordWrap(true);
  previewColumn->addWidget(previewCaption_);
  blocks->addWidget(preview);

  reportsHeading_ =
      makeLabel(column, "reportsHeading", textStyleFont(TextStyle::title2), Palette::ink());
  blocks->addWidget(reportsHeading_);
  reportsCaption_ =
      makeLabel(column, "reportsCaption", textStyleFont(TextStyle::caption), Palette::muted());
  reportsCaption_->setWordWrap(true);
  blocks->addWidget(reportsCaption_);
  reportsBox_ = new QWidget(column);
  reports_ = new QVBoxLayout(reportsBox_);
  reports_->setContentsMargins(0, 0, 0, 0);
  reports_->setSpacing(20);
  blocks->addWidget(reportsBox_);
  // The stretch takes the leftover height, so the blocks stay packed at the top.
  blocks->addStretch(1);

  // Each keystroke in the sample field reruns only the preview, not the card sync.
  connect(sample_, &QLineEdit::textChanged, this, &CorrectionCenterView::refreshPreview);
  connect(&store_, &AppStore::correctionsChanged, this, &CorrectionCenterView::refresh);
  // The preview's rules are those whose transcript is still in the history.
  connect(&store_, &AppStore::historyChanged, this, &CorrectionCenterView::refreshPreview);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &CorrectionCenterView::retranslate);
  // Must come last, after every widget above exists: retranslate ends in refresh, which reads all
  // of them.
  retranslate();
}

std::vector<RuleCard*> CorrectionCenterView::ruleCards() const {
  return cardsIn<RuleCard>(rules_);
}

std::vector<ReportCard*> CorrectionCenterView::reportCards() const {
  return cardsIn<ReportCard>(reports_);
}

// A missing message hides its label; an existing one is passed through InterfaceText for
// translation.
void CorrectionCenterView::refresh() {
  const CorrectionNotebookStore& notebook = store_.corrections();
  message_->setVisible(notebook.message().has_value());
  if (notebook.message()) {
    message_->setText(
        InterfaceText::instance().message(QString::fromStdString(*notebook.message())));
  }
  // The "no rules" hint follows the notebook's rule list directly, while the boxes below follow
  // the card maps after sync.
  noRules_->setVisible(notebook.notebook().rules.empty());
  syncRuleCards();
  syncReportCards();
  // An empty list takes no room.
  rulesBox_->setVisible(!ruleCards_.empty());
  reportsBox_->setVisible(!reportCards_.empty());
  // Runs last, so the preview uses the rules as they are now.
  refreshPreview();
}

void CorrectionCenterView::refreshPreview() {
  // The active rules load the notebook on first use. A load that failed is not retried from
  // here: every retry publishes its message again, which would refresh this view again.
  CorrectionNotebookStore& notebook = store_.corrections();
  // Until the notebook is loaded the preview runs with no rules, so the sample comes back as
  // typed, apart from what apply itself does with an empty rule list.
  const std::vector<RememberedCorrection> rules =
      notebook.loaded() ? store_.activeCorrectionRules() : std::vector<RememberedCorrection>{};
  const correction_loop::Result result =
      correction_loop::apply(sample_->text().toStdString(), rules, WritingMode::clean, true);
  preview_->setText(QString::fromStdString(result.text));
  // An empty result hides the label, which happens when the sample field is empty.
  preview_->setVisible(!result.text.empty());
}

void CorrectionCenterView::syncRuleCards() {
  // New rule cards are parented to rulesBox_ and wired to the view's three rule handlers; existing
  // ones just get the new rule.
  syncCards(
      rules_, ruleCards_, store_.corrections().notebook().rules,
      [this](const RememberedCorrection& rule) {
        auto* card = new RuleCard(rule, rulesBox_);
        connect(card, &RuleCard::enabledToggled, this, &CorrectionCenterView::setRuleEnabled);
        connect(card, &RuleCard::editRequested, this, &CorrectionCenterView::editRule);
        connect(card, &RuleCard::deleteRequested, this, &CorrectionCenterView::askToDeleteRule);
        return card;
      },
      [](RuleCard* card, const RememberedCorrection& rule) { card->setRule(rule); });
}

void CorrectionCenterView::syncReportCards() {
  // Newest first: the notebook appends new reports.
  std::vector<CorrectionReport> newestFirst = store_.corrections().notebook().reports;
  std::reverse(newestFirst.begin(), newestFirst.end());
  syncCards(
      reports_, reportCards_, newestFirst,
      [this](const CorrectionReport& report) {
        auto* card = new ReportCard(report, reportsBox_);
        connect(card, &ReportCard::resolvedToggled, this, &CorrectionCenterView::setReportResolved);
        // Reviewing opens the report preview over the sheet's dialog with the report as the card
        // last showed it.
        connect(card, &ReportCard::reviewRequested, this, [this](const CorrectionReport& shown) {
          openReportPreview(store_, &dialog_, shown);
        });
        connect(card, &ReportCard::deleteRequested, this, &CorrectionCenterView::askToDeleteReport);
        return card;
      },
      [](ReportCard* card, const CorrectionReport& report) { card->setReport(report); });
}

void CorrectionCenterView::setRuleEnabled(const Uuid& id, bool enabled) {
  // Flips the flag of the rule with this id; if no rule has that id, the notebook is left as it
  // was.
  store_.corrections().update([&](CorrectionNotebook& notebook) {
    const auto rule = std::find_if(notebook.rules.begin(), notebook.rules.end(),
                                   [&](const RememberedCorrection& r) { return r.id == id; });
    if (rule != notebook.rules.end()) rule->enabled = enabled;
  });
  // A refused write leaves the notebook as it was: the toggle goes back now.
  refresh();
}

void CorrectionCenterView::setReportResolved(const Uuid& id, bool resolved) {
  // Same pattern as setRuleEnabled, for a report's resolved flag.
  store_.corrections().update([&](CorrectionNotebook& notebook) {
    const auto report = std::find_if(notebook.reports.begin(), notebook.reports.end(),
                                     [&](const CorrectionReport& r) { return r.id == id; });
    if (report != notebook.reports.end()) report->resolved = resolved;
  });
  refresh();
}

void CorrectionCenterView::deleteRule() {
  // Works from the rule saved when the question was asked, not from a card, whose item may have
  // changed since.
  if (deletingRule_) {
    const Uuid id = deletingRule_->id;
    store_.corrections().update([&](CorrectionNotebook& notebook) {
      std::erase_if(notebook.rules, [&](const RememberedCorrection& r) { return r.id == id; });
    });
    refresh();
  }
  // Cleared whether or not a rule was pending, so a later call without a question deletes nothing.
  deletingRule_.reset();
}

// Same steps as deleteRule, for the pending report.
void CorrectionCenterView::deleteReport() {
  if (deletingReport_) {
    const Uuid id = deletingReport_->id;
    store_.corrections().update([&](CorrectionNotebook& notebook) {
      std::erase_if(notebook.reports, [&](const CorrectionReport& r) { return r.id == id; });
    });
    refresh();
  }
  deletingReport_.reset();
}

void CorrectionCenterView::editRule(const RememberedCorrection& rule) {
  // Looks for the transcript the rule was learned from. With it, the remember-wording sheet opens
  // on that transcript and preferred wording, with the rule passed for editing.
  const std::vector<Transcript>& history = store_.history();
  const auto source = std::find_if(history.begin(), history.end(),
                                   [&](const Transcript& t) { return t.id == rule.sourceID; });
  if (source != history.end()) {
    openRememberWordingSheet(store_, &dialog_, *source, rule.preferred, rule);
    return;
  }
  // The rule's transcript has left the history: there is nothing to edit against, so the
  // presentation holds only its close control.
  auto* sheet = new QDialog(&dialog_);
  sheet->setObjectName("editRuleWithoutSource");
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(uiText("Edit rule"));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(16, 12, 16, 16);
  auto* close = new QPushButton(uiText("Close"), sheet);
  close->setObjectName("closeSheet");
  close->setAutoDefault(false);
  close->setFlat(true);
  connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignLeft);
  layout->addStretch(1);
  sheet->resize(520, 320);
  // Kept as a QPointer, so it turns null once the sheet deletes itself on close.
  missingSource_ = sheet;
  sheet->open();
}

void CorrectionCenterView::askToDeleteRule(const RememberedCorrection& rule) {
  // Closing the earlier question comes before deletingRule_ is set for this rule, so whatever the
  // old box's finished handler does cannot touch the new choice.
  if (deleteRuleAlert_) deleteRuleAlert_->close();
  // The rule is copied now, so deleting later does not depend on the card that asked.
  deletingRule_ = rule;
  QPushButton* confirm = nullptr;
  QMessageBox* box = makeQuestion(this, "deleteRuleAlert", "Delete rule?", "confirmDeleteRule",
                                  "cancelDeleteRule", &confirm);
  box->setInformativeText(
      uiText("Future dictation will stop using this rule. Saved transcripts stay unchanged."));
  // Any answer other than the confirm button, including closing the box, counts as cancel and
  // drops the pending rule.
  connect(box, &QMessageBox::finished, this, [this, box, confirm] {
    if (deleteRuleAlert_ != box) return;  // replaced by a later question
    if (box->clickedButton() == confirm) {
      deleteRule();
    } else {
      deletingRule_.reset();
    }
  });
  // Stored after the connect; the handler compares against this field to ignore a box that a later
  // question replaced.
  deleteRuleAlert_ = box;
  // open shows the box window-modal and returns at once; the answer arrives through finished.
  box->open();
}

// Same flow as askToDeleteRule for a report, with no informative text.
void CorrectionCenterView::askToDeleteReport(const CorrectionReport& report) {
  if (deleteReportAlert_) deleteReportAlert_->close();
  deletingReport_ = report;
  QPushButton* confirm = nullptr;
  QMessageBox* box = makeQuestion(this, "deleteReportAlert", "Delete report?",
                                  "confirmDeleteReport", "cancelDeleteReport", &confirm);
  connect(box, &QMessageBox::finished, this, [this, box, confirm] {
    if (deleteReportAlert_ != box) return;
    if (box->clickedButton() == confirm) {
      deleteReport();
    } else {
      deletingReport_.reset();
    }
  });
  deleteReportAlert_ = box;
  box->open();
}

// Sets every fixed text in the current interface language, then refreshes so that the notebook
// message and the cards are shown in that language too.
void CorrectionCenterView::retranslate() {
  title_->setText(uiText("Corrections & feedback"));
  close_->setText(uiText("Close"));
  intro_->setText(
      uiText("Only wording you explicitly confirm is remembered. Rules and reports stay on "
             "this device; they do not train a model or sync with iCloud."));
  rulesHeading_->setText(uiText("Remembered wording"));
  noRules_->setText(
      uiText("Open a transcript, choose Correct transcript, then confirm a short wording rule."));
  previewHeading_->setText(uiText("Test remembered wording"));
  sample_->setPlaceholderText(uiText("Type a sample sentence"));
  previewCaption_->setText(
      uiText("Preview only: this does not run speech recognition and does not save history."));
  reportsHeading_->setText(uiText("Local problem reports"));
  // The two sentences are translated separately and joined with a space.
  reportsCaption_->setText(uiText("Reports are not sent automatically.") + " " +
                           uiText("Open a report to review it, then copy it, save it as a file "
                                  "or put it in an e-mail of your own to share it."));
  refresh();
}

}  // namespace orvallo
