#pragma once

namespace orvallo {

// A second model downloader whose transfers outlive the process: jobs are kept in a
// journal under the application data folder and resumed from it on the next start.
// Work in progress; the full interface follows.
class BackgroundModelDownloads;

}  // namespace orvallo
