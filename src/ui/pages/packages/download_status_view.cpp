/*
 * Shows the details of a running download in three labels. They are evaluated again on the store's
 * download signals, on a language change and on each one-second tick of an ActivityTimer. Each
 * refresh reads the store's metrics and clock, derives the shown rate from the age of the last
 * report, and picks one status sentence for the second line. The timer comes from a factory shared
 * by all views, or is a QTimer wrapper when that factory is empty, and it is stopped on
 * destruction.
 */
#include "ui/pages/packages/download_status_view.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/pages/packages/byte_count.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// A report older than this many seconds counts as stalled, and its rate is shown as zero.
constexpr double kStalledAfterSeconds = 5;
constexpr std::chrono::milliseconds kRefreshInterval{1000};

class QtRefreshTimer final : public ActivityTimer {
 public:
  // Drops the previous tick connection before connecting the new one, so a restart never runs two
  // callbacks per timeout.
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    timer_.disconnect();
    QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

// The factory lives in a function-local static shared by every view, and stays empty until
// setTimerFactory fills it.
DownloadStatusView::TimerFactory& timerFactory() {
  static DownloadStatusView::TimerFactory factory;
  return factory;
}

}  // namespace

void DownloadStatusView::setTimerFactory(TimerFactory factory) {
  timerFactory() = std::move(factory);
}

DownloadStatusView::DownloadStatusView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName("downloadStatus");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Numbers in a monospaced font keep their width while they change every second.
  sizeLine_ = makeLabel(this, "downloadSizeLine", monospacedFont(10), secondaryTextColour());
  rateLine_ = makeLabel(this, "downloadRateLine", monospacedFont(10), secondaryTextColour());
  hintLine_ = makeLabel(this, "downloadHintLine", textStyleFont(TextStyle::caption),
                        secondaryTextColour(), true);
  column->addWidget(sizeLine_);
  column->addWidget(rateLine_);
  column->addWidget(hintLine_);

  for (auto signal : {&AppStore::downloadMetricsChanged, &AppStore::downloadUpdatedAtChanged}) {
    connect(&store_, signal, this, &DownloadStatusView::refresh);
  }
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &DownloadStatusView::refresh);
  // The factory is read only here, so a replacement affects only views built afterwards.
  timer_ = timerFactory() ? timerFactory()() : std::make_unique<QtRefreshTimer>();
  // The tick refreshes even when the store sends nothing, so a stall appears once the last report
  // ages past five seconds.
  timer_->start(kRefreshInterval, [this] { refresh(); });
  // Fills the labels before any signal or tick arrives.
  refresh();
}

DownloadStatusView::~DownloadStatusView() {
  // Stops the ticks that would call refresh on this view.
  if (timer_) timer_->stop();
}

void DownloadStatusView::refresh() {
  InterfaceText& texts = InterfaceText::instance();
  const DownloadProgress& metrics = store_.downloadMetrics();
  // A total of zero or less counts as not yet known.
  const bool totalKnown = metrics.totalBytes > 0;
  if (totalKnown) {
    sizeLine_->setText(
        texts.format("%@ of %@", {byteCountText(metrics.completedBytes).toStdString(),
                                  byteCountText(metrics.totalBytes).toStdString()}));
  } else {
    sizeLine_->setText(uiText("Checking total download size…"));
  }

  // Example: a report at 100 s and a clock at 106 s give an age of 6. The rate is then 0, and with
  // a known total the line reads "Waiting for data…".
  const double age = store_.clock().now().secondsSinceReferenceDate -
                     store_.downloadUpdatedAt().secondsSinceReferenceDate;
  const double rate = age < kStalledAfterSeconds ? metrics.bytesPerSecond : 0;
  QString second;
  // Branch order decides which single status wins: retry countdown, then verification, then rate,
  // then waiting. With no known total and none of these, the line stays empty and is hidden.
  if (metrics.retryInSeconds) {
    second = texts.format("Retrying in %lld seconds…",
                          {static_cast<long long>(*metrics.retryInSeconds)});
  } else if (metrics.verifying) {
    second = uiText("Checking downloaded files…");
  } else if (rate > 0) {
    // The rate is cut to whole bytes per second; 2,500,000 becomes "2.5 MB/s".
    second = texts.format("%@/s", {byteCountText(static_cast<int64_t>(rate)).toStdString()});
  } else if (totalKnown) {
    second = uiText("Waiting for data…");
  }
  // Lines with numbers use the monospaced font; the plain sentences keep the caption font.
  sizeLine_->setFont(totalKnown ? monospacedFont(10) : textStyleFont(TextStyle::caption));
  // Only the countdown and the rate carry numbers. This mirrors the branches above, where a retry
  // wins over verification.
  const bool numbers = metrics.retryInSeconds || (!metrics.verifying && rate > 0);
  rateLine_->setFont(numbers ? monospacedFont(10) : textStyleFont(TextStyle::caption));
  rateLine_->setText(second);
  rateLine_->setVisible(!second.isEmpty());
  // Set on every refresh so the hint follows a language change.
  hintLine_->setText(
      uiText("Keep Parlanto open. Interrupted downloads retry automatically; Pause keeps your "
             "progress."));
}

}  // namespace orvallo
