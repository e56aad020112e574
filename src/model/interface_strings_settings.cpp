// Texts of the spoken-language sheet, the region picker, quick setup and the settings page.
// Where a key names the original platform (iCloud, Mac, Apple Speech, Accessibility), the
// English text words it for a Linux desktop with a sync folder.
#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// key, en (empty: the key itself), zh-Hant, zh-Hans
constexpr Row kSettings[] = {
    // ---- Spoken-language sheet ----
    {"Spoken languages", "", "說話語言", "说话语言"},
    {"Search languages", "", "搜尋語言", "搜索语言"},
    {"Done", "", "完成", "完成"},
    {"Detect languages before transcribing", "", "轉錄前先偵測語言", "转录前先检测语言"},
    {"Language detection is built into this speech package. Other spoken languages stay in their "
     "original form.",
     "", "此語音套件已內建語言偵測。其他說話語言會保留原文。",
     "此语音包已内置语言检测。其他说话语言会保留原文。"},
    {"Compares spoken audio with regional languages and other supported languages. Mixed speech "
     "stays open to more than one language. Detection may add processing time and can still make "
     "mistakes.",
     "",
     "會把語音與地區語言及其他支援的語言比較。混合語音可同時辨識多種語言。偵測可能增加處理時間，也"
     "可能出錯。",
     "会把语音与地区语言及其他支持的语言比较。混合语音可同时识别多种语言。检测可能增加处理时间，也"
     "可能出错。"},
    {"Regional reference languages", "", "地區參考語言", "地区参考语言"},
    {"Choose one to three spoken languages. You can mix them in a sentence. Recognition may still "
     "make mistakes; check the result.",
     "", "選擇一至三種說話語言，可在同一句中混用。辨識仍可能出錯，請檢查結果。",
     "选择一至三种说话语言，可在同一句中混用。识别仍可能出错，请检查结果。"},
    {"Regional suggestions", "", "地區建議", "地区建议"},
    {"Custom", "", "自選", "自选"},
    {"Regions only suggest languages; no location permission is needed. You can change them "
     "freely. Speech and text are processed on your device.",
     "Regions only suggest languages; no location access is needed. You can change them freely. "
     "Speech and text are processed on your computer.",
     "地區只用來建議語言，不需要位置權限，可隨時更改。語音與文字都在你的裝置上處理。",
     "地区只用来建议语言，不需要位置权限，可随时更改。语音与文字都在你的设备上处理。"},
    {"Language order", "", "語言順序", "语言顺序"},
    {"Primary language", "", "主要語言", "主要语言"},
    {"Second language", "", "第二語言", "第二语言"},
    {"Third language", "", "第三語言", "第三语言"},
    {"Move language earlier", "", "將語言上移", "将语言上移"},
    {"Your choices guide the offline package match. Interface language does not change "
     "recognition.",
     "", "你的選擇會用來配對離線套件。介面語言不會影響辨識。",
     "你的选择会用来匹配离线包。界面语言不会影响识别。"},
    {"Spoken languages · %lld/3", "", "說話語言 · %lld/3", "说话语言 · %lld/3"},
    {"Suggested", "", "建議", "建议"},
    {"Additional regional languages are not yet available as separate recognition options.", "",
     "其他地區語言暫未提供獨立的辨識選項。", "其他地区语言暂未提供独立的识别选项。"},
    {"Cantonese and mixed languages", "", "廣東話與混合語言", "粤语与混合语言"},
    {"Precision offers more capable Cantonese and mixed-language recognition on supported devices. "
     "Results still depend on pronunciation and context; please check your transcript.",
     "Precision offers more capable Cantonese and mixed-language recognition on supported "
     "computers. Results still depend on pronunciation and context; please check your transcript.",
     "「精準」套件在支援的裝置上提供更強的廣東話與混合語言辨識。結果仍取決於發音與上下文，請檢查轉"
     "錄文字。",
     "“精准”包在支持的设备上提供更强的粤语与混合语言识别。结果仍取决于发音与上下文，请检查转录文字"
     "。"},
    {"Compare offline packages", "", "比較離線套件", "比较离线包"},
    {"Adds punctuation while preserving your words. Writing assistance runs with the main app "
     "open; the keyboard uses punctuation from speech recognition. Your original text is always "
     "kept.",
     "Adds punctuation while preserving your words. Writing assistance runs with the main window "
     "open. Your original text is always kept.",
     "加上標點並保留你的用字。寫作輔助在主程式開啟時執行；鍵盤使用語音辨識的標點。原文一律保留。",
     "加上标点并保留你的用字。写作辅助在主程序打开时运行；键盘使用语音识别的标点。原文始终保留。"},
    {"Use punctuation only", "", "只加標點", "只加标点"},
    // ---- Region picker ----
    {"Search regions", "", "搜尋地區", "搜索地区"},
    {"A region applies a suggested starting combination. You can change it to any three "
     "languages. Suggestions do not represent everyone in a region.",
     "", "選擇地區會套用建議的起始組合，你可改成任意三種語言。建議不代表該地區的每一個人。",
     "选择地区会套用建议的起始组合，你可改成任意三种语言。建议不代表该地区的每一个人。"},
    {"Back", "", "返回", "返回"},
    // ---- Quick setup ----
    {"Make Parlanto ready.", "", "讓 Parlanto 準備就緒。", "让 Parlanto 准备就绪。"},
    {"Set up once, then turn your voice into text offline.", "",
     "設定一次，之後就能離線把聲音變成文字。", "设置一次，之后就能离线把声音变成文字。"},
    {"Allow the microphone", "", "允許使用麥克風", "允许使用麦克风"},
    {"Parlanto needs your microphone for dictation. Recognition happens on this device; no Apple "
     "Speech permission is needed.",
     "Parlanto needs a microphone for dictation. Recognition happens on this computer; no online "
     "speech service is used.",
     "Parlanto 需要使用麥克風來聽寫。辨識在這部裝置上進行，不需要其他語音服務的權限。",
     "Parlanto 需要使用麦克风来听写。识别在这台设备上进行，不需要其他语音服务的权限。"},
    {"Microphone allowed", "Microphone found", "已找到麥克風", "已找到麦克风"},
    {"Allow microphone", "Check microphone", "檢查麥克風", "检查麦克风"},
    {"Open Settings", "Open Sound Settings", "開啟聲音設定", "打开声音设置"},
    {"Mixing Cantonese and English? Choose up to three spoken languages, or start with a regional "
     "suggestion.",
     "", "混合廣東話與英文？最多可選三種說話語言，或從地區建議開始。",
     "混合粤语与英语？最多可选三种说话语言，或从地区建议开始。"},
    {"Choose your offline package", "", "選擇你的離線套件", "选择你的离线包"},
    {"Speech recognition and writing assistance, ready in one download. Choose the package that "
     "suits your device.",
     "Speech recognition and writing assistance, ready in one download. Choose the package that "
     "suits your computer.",
     "語音辨識與寫作輔助，一次下載即可使用。請選擇適合你裝置的套件。",
     "语音识别与写作辅助，一次下载即可使用。请选择适合你设备的包。"},
    {"Finish setup", "", "完成設定", "完成设置"},
    {"You can reopen this guide in Settings at any time.", "",
     "你隨時可以在「設定」中重新開啟本指南。", "你随时可以在“设置”中重新打开本指南。"},
    // ---- Settings page ----
    {"Make yourself at home", "", "隨心設定", "随心设置"},
    {"On your terms.", "", "依你的方式。", "按你的方式。"},
    {"A quieter way to work. No Parlanto account required.", "",
     "更安靜的工作方式。不需要 Parlanto 帳號。", "更安静的工作方式。不需要 Parlanto 账号。"},
    {"Interface language", "", "介面語言", "界面语言"},
    {"Follow system", "", "跟隨系統", "跟随系统"},
    {"English", "", "English", "English"},
    {"繁體中文", "", "繁體中文", "繁體中文"},
    {"简体中文", "", "简体中文", "简体中文"},
    {"Changes menus and buttons immediately. Your spoken languages and saved text stay the same.",
     "", "立即變更選單與按鈕。你的說話語言與已儲存的文字不變。",
     "立即更改菜单与按钮。你的说话语言与已保存的文字不变。"},
    {"Quick setup · permissions, offline packages & keyboard",
     "Quick setup · microphone & offline packages", "快速設定 · 麥克風與離線套件",
     "快速设置 · 麦克风与离线包"},
    {"Your dictation", "", "你的聽寫", "你的听写"},
    {"Polish with local AI", "", "用本機 AI 潤飾", "用本地 AI 润色"},
    {"Writing assistance works in the foreground app. Punctuation adds punctuation while keeping "
     "every word. Verbatim preserves the speech model output. Keyboard punctuation comes from the "
     "speech model; writing assistance is available after ending voice mode.",
     "Writing assistance works while Parlanto is open. Punctuation adds punctuation while keeping "
     "every word. Verbatim preserves the speech model output.",
     "寫作輔助在 Parlanto 開啟時運作。「標點」只加標點並保留每個字；「逐字」保留語音模型的輸出。",
     "写作辅助在 Parlanto 打开时运行。“标点”只加标点并保留每个字；“逐字”保留语音模型的输出。"},
    {"Stop after a pause", "", "停頓後自動停止", "停顿后自动停止"},
    {"Finishes after about 2 seconds of quiet following speech. All recordings stop at 2 minutes.",
     "", "說話後安靜約 2 秒即結束。所有錄音最長 2 分鐘。",
     "说话后安静约 2 秒即结束。所有录音最长 2 分钟。"},
    {"Privacy & storage", "", "私隱與儲存", "隐私与存储"},
    {"Save new dictations on this device", "Save new dictations on this computer",
     "在這部裝置上儲存新的聽寫", "在这台设备上保存新的听写"},
    {"On by default. Each finished dictation saves its original and edited text, with no "
     "automatic count limit. Turning this off only pauses saving new dictations. Existing history "
     "remains until you delete it. Recorded audio is temporary and removed after processing.",
     "",
     "預設開啟。每次完成的聽寫都會儲存原文與編輯後的文字，沒有自動數量上限。關閉只會暫停儲存新的聽"
     "寫，現有歷史記錄會保留到你刪除為止。錄音只是暫存，處理後即刪除。",
     "默认开启。每次完成的听写都会保存原文与编辑后的文字，没有自动数量上限。关闭只会暂停保存新的听"
     "写，现有历史记录会保留到你删除为止。录音只是暂存，处理后即删除。"},
    {"Remove offline downloads", "", "移除離線下載", "移除离线下载"},
    {"iCloud sync", "Folder sync", "資料夾同步", "文件夹同步"},
    {"Sync text history with iCloud", "Sync text history through a folder",
     "透過資料夾同步文字歷史記錄", "通过文件夹同步文字历史记录"},
    {"When enabled, original and edited transcripts upload to your private iCloud storage. Use the "
     "same Apple account on Mac and iPhone. Audio and offline packages are never uploaded. Offline "
     "dictations stay on this device and sync when connected while Parlanto is open. Deletions "
     "sync too. Turning sync off keeps existing copies.",
     "When enabled, original and edited transcripts are written to the sync folder you choose, "
     "which your own sync tool (Syncthing, Nextcloud, a network share) keeps in step between "
     "computers. Choose the same shared folder on each computer. Audio and offline packages are "
     "never written there. Dictations made while the folder is away stay on this computer and "
     "sync while Parlanto is open. Deletions sync too. Turning sync off keeps existing copies.",
     "啟用後，原文與編輯後的轉錄文字會寫入你選擇的同步資料夾，由你自己的同步工具（Syncthing、Nextcl"
     "oud、網絡共用資料夾）在電腦之間保持一致。請在每部電腦選擇同一個共用資料夾。錄音與離線套件永遠"
     "不會寫入。資料夾暫時無法使用時，聽寫會留在這部電腦，並在 Parlanto "
     "開啟時同步。刪除也會同步。關閉同步會保留現有副本。",
     "启用后，原文与编辑后的转录文字会写入你选择的同步文件夹，由你自己的同步工具（Syncthing、Nextcl"
     "oud、网络共享文件夹）在电脑之间保持一致。请在每台电脑选择同一个共享文件夹。录音与离线包永远不"
     "会写入。文件夹暂时无法使用时，听写会留在这台电脑，并在 Parlanto "
     "打开时同步。删除也会同步。关闭同步会保留现有副本。"},
    {"Last synced %@", "", "上次同步：%@", "上次同步：%@"},
    {"Sync now", "", "立即同步", "立即同步"},
    {"Syncing…", "", "正在同步…", "正在同步…"},
    {"Dictate across your Mac", "Dictate in any app", "在任何 App 中聽寫", "在任何应用中听写"},
    {"Press Control–Shift–Space in your destination app to start and stop. Open Parlanto to "
     "review, then choose Insert. Insertion needs Accessibility permission. Copy and paste work "
     "without it.",
     "Press Ctrl+Shift+Space in your destination app to start and stop. Open Parlanto to review, "
     "then choose Insert. Insertion needs an X11 session. Copy and paste work without it.",
     "在目標 App 中按 Ctrl+Shift+Space 開始及停止。開啟 Parlanto 檢查後選擇「插入」。插入需要 X11 "
     "工作階段；複製與貼上則不需要。",
     "在目标应用中按 Ctrl+Shift+Space 开始和停止。打开 Parlanto 检查后选择“插入”。插入需要 X11 "
     "会话；复制与粘贴则不需要。"},
    // ---- Sync folder ----
    {"Sync folder", "", "同步資料夾", "同步文件夹"},
    {"No sync folder is chosen.", "", "尚未選擇同步資料夾。", "尚未选择同步文件夹。"},
    {"Choose sync folder…", "", "選擇同步資料夾…", "选择同步文件夹…"},
    {"Choose another folder…", "", "選擇其他資料夾…", "选择其他文件夹…"},
    {"Set up sync in this folder", "", "在此資料夾設定同步", "在此文件夹设置同步"},
    {"Stop using this folder", "", "停止使用此資料夾", "停止使用此文件夹"},
    {"Choose a folder that your own sync tool keeps in step between computers, such as a "
     "Syncthing or Nextcloud folder or a network share.",
     "",
     "請選擇一個由你自己的同步工具在電腦之間保持一致的資料夾，例如 Syncthing 或 Nextcloud "
     "資料夾，或網絡共用資料夾。",
     "请选择一个由你自己的同步工具在电脑之间保持一致的文件夹，例如 Syncthing 或 Nextcloud "
     "文件夹，或网络共享文件夹。"},
    {"Checking the sync folder…", "", "正在檢查同步資料夾…", "正在检查同步文件夹…"},
    {"This folder is ready for history sync.", "", "此資料夾已可用於同步歷史記錄。",
     "此文件夹已可用于同步历史记录。"},
    {"This folder is not set up for history sync yet.", "", "此資料夾尚未設定歷史記錄同步。",
     "此文件夹尚未设置历史记录同步。"},
    {"The sync folder cannot be reached. Check that it is mounted and try again.", "",
     "無法存取同步資料夾。請確認已掛載後再試。", "无法访问同步文件夹。请确认已挂载后再试。"},
    {"The sync folder's account could not be read. Nothing in it has been changed.", "",
     "無法讀取同步資料夾的帳戶。資料夾內容未作任何變更。",
     "无法读取同步文件夹的账户。文件夹内容未作任何更改。"},
    {"Could not use the sync folder: ", "", "無法使用同步資料夾：", "无法使用同步文件夹："},
    {"Sync this history with the folder's?", "", "要將此歷史記錄與資料夾的同步嗎？",
     "要将此历史记录与文件夹的同步吗？"},
    {"This history is linked to another sync account than the one in this folder. Sync it with "
     "the folder's history from now on? Nothing has been changed yet.",
     "",
     "此歷史記錄連結的同步帳戶與此資料夾的不同。之後要改為與資料夾的歷史記錄同步嗎？目前尚未作任何"
     "變更。",
     "此历史记录关联的同步账户与此文件夹的不同。之后要改为与文件夹的历史记录同步吗？目前尚未作任何"
     "更改。"},
    {"Sync with this folder", "", "與此資料夾同步", "与此文件夹同步"},
    {"Keep the current link", "", "保留目前的連結", "保留当前的关联"},
};

}  // namespace

std::span<const Row> settingsRows() {
  return kSettings;
}

}  // namespace orvallo::interface_strings
