// Texts of the offline package views: the package cards, the status card with the download
// details, the package switcher and the offline packages page.
#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// key, en (empty: the key itself), zh-Hant, zh-Hans
constexpr Row kPackages[] = {
    {"Everyday", "", "日常", "日常"},
    {"Precision", "", "精準", "精准"},
    {"4\u20138 GB RAM \u00B7 also works on larger devices", "",
     "4–8 GB 記憶體 · 更大記憶體的裝置也適用", "4–8 GB 内存 · 更大内存的设备也适用"},
    {"8 GB RAM or more", "", "8 GB 記憶體或以上", "8 GB 内存或以上"},
    {"Quick everyday dictation with a smaller download and lower memory use.", "",
     "快速的日常聽寫，下載較小，記憶體用量較低。", "快速的日常听写，下载较小，内存占用较低。"},
    {"More capable writing assistance, with a larger download. Speech recognition is matched to "
     "your languages.",
     "", "更強的寫作輔助，下載較大。語音辨識會配合你的語言。",
     "更强的写作辅助，下载较大。语音识别会匹配你的语言。"},
    {"Recommended", "", "建議", "推荐"},
    {"Speech recognition + writing assistance", "", "語音辨識 + 寫作輔助", "语音识别 + 写作辅助"},
    {"Estimated download: ", "", "預估下載大小：", "预计下载大小："},
    {"Matched to your spoken languages. Exact remaining size is checked before downloading.", "",
     "已配合你的說話語言。下載前會確認實際剩餘大小。",
     "已匹配你的说话语言。下载前会确认实际剩余大小。"},
    {"Writing assistance is not verified for all selected languages. Check the original "
     "transcript.",
     "", "寫作輔助尚未針對所有已選語言驗證。請核對原始轉錄文字。",
     "写作辅助尚未针对所有已选语言验证。请核对原始转录文字。"},
    {"Download package", "", "下載套件", "下载离线包"},
    {"Use this package", "", "使用此套件", "使用此离线包"},
    {"In use", "", "使用中", "使用中"},
    {"This device does not have enough memory for this package.", "",
     "此裝置的記憶體不足以使用這個套件。", "此设备的内存不足以使用这个离线包。"},
    {"Pause download", "", "暫停下載", "暂停下载"},
    {"Remove all offline downloads?", "", "要移除所有離線下載內容嗎？",
     "要移除所有离线下载内容吗？"},
    {"Remove downloads", "", "移除下載內容", "移除下载内容"},
    {"Preparing download…", "", "正在準備下載…", "正在准备下载…"},
    {"Downloading offline package…", "", "正在下載離線套件…", "正在下载离线包…"},
    {"Waiting to reconnect…", "", "正在等待重新連線…", "正在等待重新连接…"},
    {"Checking downloaded files…", "", "正在檢查已下載的檔案…", "正在检查已下载的文件…"},
    {"Switching package…", "", "正在切換套件…", "正在切换离线包…"},
    {"Removing offline downloads", "", "正在移除離線下載內容", "正在移除离线下载内容"},
    {"%@ of %@", "", "%@／%@", "%@／%@"},
    {"%lld bytes", "", "%lld 位元組", "%lld 字节"},
    {"Checking total download size…", "", "正在確認下載總大小…", "正在确认下载总大小…"},
    {"Retrying in %lld seconds…", "", "%lld 秒後重試…", "%lld 秒后重试…"},
    {"%@/s", "", "%@/秒", "%@/秒"},
    {"Waiting for data…", "", "正在等待資料…", "正在等待数据…"},
    {"Keep Parlanto open. Interrupted downloads retry automatically; Pause keeps your progress.",
     "", "請保持 Parlanto 開啟。中斷的下載會自動重試；暫停會保留你的進度。",
     "请保持 Parlanto 打开。中断的下载会自动重试；暂停会保留你的进度。"},
    {"Writing assistance", "", "寫作輔助", "写作辅助"},
    {"Downloaded", "", "已下載", "已下载"},
    {"Not downloaded", "", "尚未下載", "尚未下载"},
    {"Ready to go offline", "", "準備離線使用", "准备离线使用"},
    {"One download. Your choice.", "", "下載一次，由你選擇。", "下载一次，由你选择。"},
    {"Both packages include speech recognition and writing assistance. Download once, then use "
     "them offline.",
     "", "兩個套件都包含語音辨識與寫作輔助。下載一次，之後即可離線使用。",
     "两个离线包都包含语音识别和写作辅助。下载一次，之后即可离线使用。"},
    {"Made for your device", "", "為你的裝置而設", "为你的设备而设"},
    {"On an 8 GB device, choose Everyday for lighter use or Precision for more capable writing "
     "assistance. Speech recognition is matched to your languages. Accuracy and speed vary with "
     "your voice and device.",
     "On an 8 GB computer, choose Everyday for lighter use or Precision for more capable writing "
     "assistance. Speech recognition is matched to your languages. Accuracy and speed vary with "
     "your voice and computer.",
     "在 8 GB 的電腦上，輕量使用請選「日常」，想要更強的寫作輔助請選「精準」。語音辨識會配合你的"
     "語言。準確度與速度會因你的聲音和電腦而異。",
     "在 8 GB 的电脑上，轻量使用请选“日常”，想要更强的写作辅助请选“精准”。语音识别会匹配你的"
     "语言。准确度和速度会因你的声音和电脑而异。"},
    {"You can keep both packages. Download each once, then switch without downloading again. Your "
     "history and vocabulary stay the same.",
     "", "你可以同時保留兩個套件。各下載一次，之後切換不必重新下載。你的歷史記錄與詞彙維持不變。",
     "你可以同时保留两个离线包。各下载一次，之后切换无需重新下载。你的历史记录和词汇保持不变。"},
    // Linux has no companion keyboard: dictation from the shortcut runs in Parlanto itself.
    {"Writing assistance runs in the foreground app. Keyboard dictation uses offline speech "
     "recognition.",
     "Writing assistance runs while Parlanto is open. Dictation from the shortcut uses the same "
     "offline speech recognition.",
     "寫作輔助在 Parlanto 開啟時運作。用快速鍵開始的聽寫同樣使用離線語音辨識。",
     "写作辅助在 Parlanto 打开时运行。用快捷键开始的听写同样使用离线语音识别。"},
};

}  // namespace

std::span<const Row> packagesRows() {
  return kPackages;
}

}  // namespace orvallo::interface_strings
