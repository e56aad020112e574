// Texts of the main window: sidebar, header, banner, the frames of the application-wide
// sheets, and the tray menu.
#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// key, en (empty: the key itself), zh-Hant, zh-Hans
constexpr Row kWindow[] = {
    {"Parlanto", "", "Parlanto", "Parlanto"},
    {"YOUR WORKSPACE", "", "你的工作區", "你的工作区"},
    {"Your voice. Your device.", "", "你的聲音，留在你的裝置。", "你的声音，留在你的设备。"},
    {"AI runs on this device.\nOptional iCloud text sync.",
     "AI runs on this device.\nOptional folder text sync.",
     "AI 在這部裝置上執行。\n可選擇透過資料夾同步文字。",
     "AI 在这台设备上运行。\n可选择通过文件夹同步文字。"},
    {"LOCAL FIRST", "", "本機優先", "本地优先"},
    {"Workspace", "", "工作區", "工作区"},
    {"On-device processing", "", "裝置端處理", "设备端处理"},
    {"Close", "", "關閉", "关闭"},
    {"Later", "", "稍後", "稍后"},
    {"Quick setup", "", "快速設定", "快速设置"},
    {"Corrections & feedback", "", "修正與意見回饋", "修正与反馈"},
    {"Correct transcript", "", "修正轉錄文字", "修正转录文字"},
    {"Start dictation", "", "開始聽寫", "开始听写"},
    {"Stop dictation", "", "停止聽寫", "停止听写"},
    {"Control–Shift–Space", "Ctrl+Shift+Space", "Ctrl+Shift+Space", "Ctrl+Shift+Space"},
    {"Copy last transcript", "", "拷貝上一則轉錄文字", "复制上一条转录文字"},
    {"Open Parlanto", "", "開啟 Parlanto", "打开 Parlanto"},
    {"Quit", "", "結束", "退出"},

    // The instance socket's folder was refused: later starts cannot reach the window.
    {"Links, later starts and the --toggle command cannot reach this window: %@ is not a "
     "private folder of yours. Remove it and restart Parlanto.",
     "",
     "連結、之後的啟動和 --toggle 指令都無法連到這個視窗：%@ "
     "不是你的私人資料夾。請移除它，然後重新啟動 Parlanto。",
     "链接、之后的启动和 --toggle 命令都无法连到这个窗口：%@ "
     "不是你的私人文件夹。请删除它，然后重新启动 Parlanto。"},
};

}  // namespace

std::span<const Row> windowRows() {
  return kWindow;
}

}  // namespace orvallo::interface_strings
