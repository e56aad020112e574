#include "model/interface_strings.h"

#include <initializer_list>

namespace orvallo::interface_strings {

namespace {

// English keys are shown as they stand, except where Linux words a phrase differently.
const Table kEnglish = {
    {"Dictation", "Dictation"},   {"History", "History"},
    {"Dictionary", "Dictionary"}, {"Offline packages", "Offline packages"},
    {"Settings", "Settings"},     {"⌃ ⇧ Space", "Ctrl+Shift+Space"},
};

const Table kTraditionalChinese = {
    {"Dictation", "聽寫"},      {"History", "歷史記錄"},
    {"Dictionary", "自訂字典"}, {"Offline packages", "離線套件"},
    {"Settings", "設定"},       {"⌃ ⇧ Space", "Ctrl+Shift+Space"},
};

const Table kSimplifiedChinese = {
    {"Dictation", "听写"},          {"History", "历史记录"}, {"Dictionary", "自定义词典"},
    {"Offline packages", "离线包"}, {"Settings", "设置"},    {"⌃ ⇧ Space", "Ctrl+Shift+Space"},
};

// Desktop integration and delivery of results: the X11 session, the shortcut, Insert, Copy.
const Table kEnglishDesktop = {
    {"Start dictation with Control–Shift–Space while your destination app is active, or use "
     "Copy.",
     "Start dictation with Ctrl+Shift+Space while your destination app is active, or use Copy."},
    {"Enable Parlanto in System Settings → Privacy & Security → Accessibility, then try Insert "
     "again. Copy works without this permission.",
     "Insert needs an X11 session with the XTest extension. Start Parlanto in such a session, "
     "then try Insert again. Copy works without it."},
};

const Table kTraditionalChineseDesktop = {
    {"Start dictation with Control–Shift–Space while your destination app is active, or use "
     "Copy.",
     "請在目標 App 位於前景時按 Ctrl+Shift+Space 開始聽寫，或使用「拷貝」。"},
    {"Enable Parlanto in System Settings → Privacy & Security → Accessibility, then try Insert "
     "again. Copy works without this permission.",
     "「插入」需要具備 XTest 擴充功能的 X11 工作階段。請在這類工作階段中啟動 Parlanto，"
     "然後再試一次「插入」。「拷貝」不需要此條件。"},
    {"The destination app did not become active. Your text is copied; paste it when ready.",
     "目標 App 未能切換到前景。文字已拷貝，準備好時即可貼上。"},
    {"Could not send the paste keys. Your text is copied; paste it when ready.",
     "無法送出貼上按鍵。文字已拷貝，準備好時即可貼上。"},
    {"The global shortcut Ctrl+Shift+Space and Insert need an X11 session. The Start button "
     "and Copy work.",
     "全域快速鍵 Ctrl+Shift+Space 與「插入」需要 X11 工作階段。「開始」按鈕與「拷貝」仍可使用。"},
    {"Another program already uses Ctrl+Shift+Space, so the global shortcut is off. The Start "
     "button, Insert and Copy still work.",
     "另一個程式已在使用 Ctrl+Shift+Space，因此全域快速鍵已關閉。"
     "「開始」按鈕、「插入」與「拷貝」仍可使用。"},
    {"Copied. Ready to paste.", "已拷貝，可以貼上。"},
    {"Paste sent to ", "已傳送貼上至 "},
    {"your app", "你的 App"},
    {"Finish or cancel the current dictation before opening another transcript.",
     "請先完成或取消目前的聽寫，再開啟其他轉錄內容。"},
    // The global shortcut on Wayland, the toggle command and Insert there.
    {"Copied. Paste it with Ctrl+V where you want it.", "已拷貝。請在想要的位置按 Ctrl+V 貼上。"},
    {"Copied. Paste it into %@ with its paste keys, usually Ctrl+Shift+V or Shift+Insert.",
     "已拷貝。請在 %@ 中用它的貼上按鍵貼上，通常是 Ctrl+Shift+V 或 Shift+Insert。"},
    {"Start and stop dictation", "開始及停止聽寫"},
    {"The desktop did not grant the global shortcut. You can bind the command "
     "orvallo-desktop --toggle to a key in your desktop's keyboard settings; Settings shows how.",
     "桌面環境未允許全域快速鍵。你可以在桌面的鍵盤設定中，將指令 orvallo-desktop --toggle "
     "綁定到按鍵；「設定」頁面有說明。"},
    {"This desktop offers no global shortcuts to applications. Bind the command "
     "orvallo-desktop --toggle to a key in your desktop's keyboard settings; Settings shows how.",
     "這個桌面環境不提供應用程式全域快速鍵。請在桌面的鍵盤設定中，將指令 "
     "orvallo-desktop --toggle 綁定到按鍵；「設定」頁面有說明。"},
    {"The desktop's shortcut service did not answer, so the global shortcut is off. Bind the "
     "command orvallo-desktop --toggle in your desktop's keyboard settings; Settings shows how.",
     "桌面的快速鍵服務沒有回應，因此全域快速鍵已關閉。請在桌面的鍵盤設定中綁定指令 "
     "orvallo-desktop --toggle；「設定」頁面有說明。"},
    {"The desktop's shortcut service stopped, so the global shortcut is off until Parlanto "
     "starts again. The command orvallo-desktop --toggle still works from your desktop's "
     "keyboard settings.",
     "桌面的快速鍵服務已停止，因此在 Parlanto 重新啟動前全域快速鍵會保持關閉。"
     "你仍可從桌面的鍵盤設定使用指令 orvallo-desktop --toggle。"},
    {"Asking your desktop for the global shortcut…", "正在向桌面要求全域快速鍵…"},
    {"Global shortcut on: %@ starts and stops dictation in any app.",
     "全域快速鍵已開啟：在任何 App 中按 %@ 即可開始及停止聽寫。"},
    {"Your desktop's keyboard settings can start and stop dictation: bind this command to a key "
     "there.",
     "你可以用桌面的鍵盤設定開始及停止聽寫：在那裡將這個指令綁定到按鍵。"},
    {"GNOME: Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts. KDE: "
     "System Settings → Shortcuts → Add New → Command or Script. sway: a bindsym line with exec "
     "in its config.",
     "GNOME：設定 → 鍵盤 → 檢視及自訂快速鍵 → 自訂快速鍵。KDE：系統設定 → 快速鍵 → 新增 → "
     "指令或指令稿。sway：在設定檔中加入含 exec 的 bindsym 行。"},
    {"Copy command", "拷貝指令"},
};

const Table kSimplifiedChineseDesktop = {
    {"Start dictation with Control–Shift–Space while your destination app is active, or use "
     "Copy.",
     "请在目标应用位于前台时按 Ctrl+Shift+Space 开始听写，或使用“复制”。"},
    {"Enable Parlanto in System Settings → Privacy & Security → Accessibility, then try Insert "
     "again. Copy works without this permission.",
     "“插入”需要带有 XTest 扩展的 X11 会话。请在这样的会话中启动 Parlanto，"
     "然后再试一次“插入”。“复制”不需要此条件。"},
    {"The destination app did not become active. Your text is copied; paste it when ready.",
     "目标应用未能切换到前台。文字已复制，准备好后即可粘贴。"},
    {"Could not send the paste keys. Your text is copied; paste it when ready.",
     "无法发送粘贴按键。文字已复制，准备好后即可粘贴。"},
    {"The global shortcut Ctrl+Shift+Space and Insert need an X11 session. The Start button "
     "and Copy work.",
     "全局快捷键 Ctrl+Shift+Space 和“插入”需要 X11 会话。“开始”按钮和“复制”仍可使用。"},
    {"Another program already uses Ctrl+Shift+Space, so the global shortcut is off. The Start "
     "button, Insert and Copy still work.",
     "另一个程序已在使用 Ctrl+Shift+Space，因此全局快捷键已关闭。"
     "“开始”按钮、“插入”和“复制”仍可使用。"},
    {"Copied. Ready to paste.", "已复制，可以粘贴。"},
    {"Paste sent to ", "已发送粘贴到 "},
    {"your app", "你的应用"},
    {"Finish or cancel the current dictation before opening another transcript.",
     "请先完成或取消当前的听写，再打开其他转录内容。"},
    // The global shortcut on Wayland, the toggle command and Insert there.
    {"Copied. Paste it with Ctrl+V where you want it.", "已复制。请在想要的位置按 Ctrl+V 粘贴。"},
    {"Copied. Paste it into %@ with its paste keys, usually Ctrl+Shift+V or Shift+Insert.",
     "已复制。请在 %@ 中用它的粘贴按键粘贴，通常是 Ctrl+Shift+V 或 Shift+Insert。"},
    {"Start and stop dictation", "开始和停止听写"},
    {"The desktop did not grant the global shortcut. You can bind the command "
     "orvallo-desktop --toggle to a key in your desktop's keyboard settings; Settings shows how.",
     "桌面环境未允许全局快捷键。你可以在桌面的键盘设置中，将命令 orvallo-desktop --toggle "
     "绑定到按键；“设置”页面有说明。"},
    {"This desktop offers no global shortcuts to applications. Bind the command "
     "orvallo-desktop --toggle to a key in your desktop's keyboard settings; Settings shows how.",
     "这个桌面环境不向应用程序提供全局快捷键。请在桌面的键盘设置中，将命令 "
     "orvallo-desktop --toggle 绑定到按键；“设置”页面有说明。"},
    {"The desktop's shortcut service did not answer, so the global shortcut is off. Bind the "
     "command orvallo-desktop --toggle in your desktop's keyboard settings; Settings shows how.",
     "桌面的快捷键服务没有响应，因此全局快捷键已关闭。请在桌面的键盘设置中绑定命令 "
     "orvallo-desktop --toggle；“设置”页面有说明。"},
    {"The desktop's shortcut service stopped, so the global shortcut is off until Parlanto "
     "starts again. The command orvallo-desktop --toggle still works from your desktop's "
     "keyboard settings.",
     "桌面的快捷键服务已停止，因此在 Parlanto 重新启动前全局快捷键会保持关闭。"
     "你仍可从桌面的键盘设置使用命令 orvallo-desktop --toggle。"},
    {"Asking your desktop for the global shortcut…", "正在向桌面请求全局快捷键…"},
    {"Global shortcut on: %@ starts and stops dictation in any app.",
     "全局快捷键已开启：在任何应用中按 %@ 即可开始和停止听写。"},
    {"Your desktop's keyboard settings can start and stop dictation: bind this command to a key "
     "there.",
     "你可以用桌面的键盘设置开始和停止听写：在那里将这个命令绑定到按键。"},
    {"GNOME: Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts. KDE: "
     "System Settings → Shortcuts → Add New → Command or Script. sway: a bindsym line with exec "
     "in its config.",
     "GNOME：设置 → 键盘 → 查看及自定义快捷键 → 自定义快捷键。KDE：系统设置 → 快捷键 → 新建 → "
     "命令或脚本。sway：在配置文件中加入带 exec 的 bindsym 行。"},
    {"Copy command", "复制命令"},
};

// ---- Recorder, microphone access and keyboard exchange -----------------------------------
// A Linux desktop has no microphone privacy pane and no companion keyboard: the English texts
// point to the desktop's sound settings and to the build's shared folder instead.

const Table kRecorderEnglish = {
    {"Microphone access is off. Enable Parlanto in System Settings → Privacy & Security → "
     "Microphone.",
     "No microphone is available. Connect one, or choose an input device in your desktop's sound "
     "settings."},
    {"Microphone access is off. Open the app's system settings to allow it.",
     "No microphone is available. Connect one, or choose an input device in your desktop's sound "
     "settings."},
    {"Keyboard sharing is unavailable. Reopen Parlanto and check that its keyboard has Allow Full "
     "Access in Settings.",
     "Keyboard sharing is unavailable: this build of Parlanto has no shared app-group folder."},
    {"Keyboard sharing is unavailable. Enable Parlanto and Allow Full Access in Settings → General "
     "→ Keyboard → Keyboards.",
     "Keyboard sharing is unavailable: this build of Parlanto has no shared app-group folder."},
};

const Table kRecorderTraditionalChinese = {
    {"Microphone access is off. Enable Parlanto in System Settings → Privacy & Security → "
     "Microphone.",
     "沒有可用的麥克風。請連接麥克風，或在桌面環境的音效設定中選擇輸入裝置。"},
    {"Microphone access is off. Open the app's system settings to allow it.",
     "沒有可用的麥克風。請連接麥克風，或在桌面環境的音效設定中選擇輸入裝置。"},
    {"Could not create an audio recording. Check available storage and try again.",
     "無法建立錄音。請檢查可用的儲存空間後再試一次。"},
    {"The microphone could not start recording.", "麥克風無法開始錄音。"},
    {"The recording stopped because the microphone or sound server went away.",
     "錄音已停止：麥克風或音效伺服器已中斷連線。"},
    {"There is no recording to transcribe.", "沒有可轉寫的錄音。"},
    {"No sound settings program was found. Choose an input device in your desktop's sound "
     "settings.",
     "找不到音效設定程式。請在桌面環境的音效設定中選擇輸入裝置。"},
    {"Keyboard sharing is unavailable. Reopen Parlanto and check that its keyboard has Allow Full "
     "Access in Settings.",
     "無法共用鍵盤：此版本的 Parlanto 沒有共用的 App 群組資料夾。"},
    {"Keyboard sharing is unavailable. Enable Parlanto and Allow Full Access in Settings → General "
     "→ Keyboard → Keyboards.",
     "無法共用鍵盤：此版本的 Parlanto 沒有共用的 App 群組資料夾。"},
};

const Table kRecorderSimplifiedChinese = {
    {"Microphone access is off. Enable Parlanto in System Settings → Privacy & Security → "
     "Microphone.",
     "没有可用的麦克风。请连接麦克风，或在桌面环境的声音设置中选择输入设备。"},
    {"Microphone access is off. Open the app's system settings to allow it.",
     "没有可用的麦克风。请连接麦克风，或在桌面环境的声音设置中选择输入设备。"},
    {"Could not create an audio recording. Check available storage and try again.",
     "无法创建录音。请检查可用的存储空间后重试。"},
    {"The microphone could not start recording.", "麦克风无法开始录音。"},
    {"The recording stopped because the microphone or sound server went away.",
     "录音已停止：麦克风或声音服务器已断开连接。"},
    {"There is no recording to transcribe.", "没有可转写的录音。"},
    {"No sound settings program was found. Choose an input device in your desktop's sound "
     "settings.",
     "找不到声音设置程序。请在桌面环境的声音设置中选择输入设备。"},
    {"Keyboard sharing is unavailable. Reopen Parlanto and check that its keyboard has Allow Full "
     "Access in Settings.",
     "无法共享键盘：此版本的 Parlanto 没有共享的应用组文件夹。"},
    {"Keyboard sharing is unavailable. Enable Parlanto and Allow Full Access in Settings → General "
     "→ Keyboard → Keyboards.",
     "无法共享键盘：此版本的 Parlanto 没有共享的应用组文件夹。"},
};

// ---- Application store: language captions, file and sync messages -------------------------
// Where a key names the original platform's cloud, the English text words it for a sync folder.

const Table kStoreEnglish = {
    {"iCloud sync is off. History stays on this device.",
     "History sync is off. History stays on this computer."},
    {"iCloud sync is off. Existing local and iCloud history is kept.",
     "History sync is off. Existing local and synced history is kept."},
    {"Syncing with your private iCloud account…", "Syncing with your sync folder…"},
    {"Up to date with iCloud. Changes sync while the app is open.",
     "Up to date with your sync folder. Changes sync while the app is open."},
    {"iCloud account changed. Sync paused; tap Sync now after checking your account.",
     "The sync folder changed. Sync paused; click Sync now after checking the folder."},
    {"This history is linked to a different iCloud account. Sign back into the original account to "
     "sync. Nothing has been uploaded to this account.",
     "This history is linked to a different sync folder. Choose the original sync folder to sync. "
     "Nothing has been uploaded to this folder."},
    {"The record of which account this history is linked to could not be read. Sync is paused so "
     "that nothing is uploaded to the wrong account; the file has been preserved.",
     "The record of which sync folder this history is linked to could not be read. Sync is paused "
     "so that nothing is uploaded to the wrong folder; the file has been preserved."},
    {"Sign in to iCloud in system Settings to sync. Your history is still saved locally.",
     "Choose a sync folder in Settings to sync. Your history is still saved locally."},
    {"The iCloud account changed. Sign back into the original account to resume sync. Nothing is "
     "uploaded to the new account.",
     "The sync folder's account changed. Choose the original sync folder to resume sync. Nothing "
     "is uploaded to the new one."},
    {"iCloud needs a fresh history scan. Sync will retry automatically.",
     "The sync folder needs a fresh history scan. Sync will retry automatically."},
    {"An iCloud history record has an unsupported format. Local history is unchanged.",
     "A synced history record has an unsupported format. Local history is unchanged."},
    {"An iCloud record failed validation. Local history is unchanged.",
     "A synced record failed validation. Local history is unchanged."},
    {"Another device is updating history. Sync will retry; your local changes are safe.",
     "Another computer is updating history. Sync will retry; your local changes are safe."},
    {"History is full, so some transcripts from your other computers were not added. Delete "
     "transcripts you no longer need to make room; the rest will sync then.",
     "History is full, so some transcripts from your other computers were not added. Delete "
     "transcripts you no longer need to make room; the rest will sync then."},
};

const Table kStoreTraditionalChinese = {
    {"Auto-detect", "自動偵測"},
    {"Cantonese", "廣東話"},
    {"Mandarin", "普通話"},
    {"Saved history could not be read. The original file has been preserved; new history and sync "
     "are paused to prevent data loss.",
     "無法讀取已儲存的歷史記錄。原始檔案已保留；為避免資料遺失，新的歷史記錄與同步已暫停。"},
    {"History changes are paused because the saved history could not be read. The original file "
     "has been preserved; restart the app after restoring it.",
     "由於無法讀取已儲存的歷史記錄，歷史記錄的變更已暫停。原始檔案已保留；還原檔案後請重新啟動 "
     "App。"},
    {"History was saved, but the earlier history file could not be removed. It is no longer used.",
     "歷史記錄已儲存，但無法移除舊的歷史記錄檔案。該檔案已不再使用。"},
    {"Could not save locally: ", "無法儲存到本機："},
    {"Could not save history locally: ", "無法將歷史記錄儲存到本機："},
    {"Saved settings could not be read. The original file was kept with \".unreadable\" in its "
     "name, and your current settings were saved.",
     "無法讀取已儲存的設定。原始檔案已以含「.unreadable」的名稱保留，目前的設定已儲存。"},
    {"The saved dictionary could not be read. The original file was kept with \".unreadable\" in "
     "its name, and your current dictionary was saved.",
     "無法讀取已儲存的字典。原始檔案已以含「.unreadable」的名稱保留，目前的字典已儲存。"},
    {"Saved settings could not be read, so the default settings are shown. The original file is "
     "kept until you change a setting.",
     "無法讀取已儲存的設定，因此顯示預設設定。原始檔案會保留，直到你變更任何設定。"},
    {"The saved dictionary could not be read, so it is shown empty. The original file is kept "
     "until you change the dictionary.",
     "無法讀取已儲存的字典，因此字典顯示為空。原始檔案會保留，直到你變更字典。"},
    {"Saved settings could not be read and could not be moved aside, so setting changes are not "
     "saved. The original file has been preserved.",
     "無法讀取已儲存的設定，也無法將其移到一旁，因此設定變更不會儲存。原始檔案已保留。"},
    {"The saved dictionary could not be read and could not be moved aside, so dictionary changes "
     "are not saved. The original file has been preserved.",
     "無法讀取已儲存的字典，也無法將其移到一旁，因此字典變更不會儲存。原始檔案已保留。"},
    {"iCloud sync is off. History stays on this device.",
     "歷史記錄同步已關閉。歷史記錄只保留在這台電腦上。"},
    {"iCloud sync is off. Existing local and iCloud history is kept.",
     "歷史記錄同步已關閉。現有的本機與已同步歷史記錄都會保留。"},
    {"Syncing with your private iCloud account…", "正在與同步資料夾同步…"},
    {"Up to date with iCloud. Changes sync while the app is open.",
     "已與同步資料夾保持一致。App 開啟時會同步變更。"},
    {"Saved locally. Newer edits are queued for the next sync.",
     "已儲存到本機。較新的編輯會在下次同步時上傳。"},
    {"Synced, but some history records could not be synced and were skipped. They stay unchanged "
     "where they are.",
     "已同步，但部分歷史記錄無法同步而被略過。這些記錄在原處保持不變。"},
    {"Saved locally. Sync will retry when available. ", "已儲存到本機。同步可用時會再試一次。"},
    {"iCloud account changed. Sync paused; tap Sync now after checking your account.",
     "同步資料夾已變更。同步已暫停；確認資料夾後請按「立即同步」。"},
    {"This history is linked to a different iCloud account. Sign back into the original account to "
     "sync. Nothing has been uploaded to this account.",
     "此歷史記錄已連結到另一個同步資料夾。請選擇原本的同步資料夾以同步。沒有任何內容上傳到此資料夾"
     "。"},
    {"The record of which account this history is linked to could not be read. Sync is paused so "
     "that nothing is uploaded to the wrong account; the file has been preserved.",
     "無法讀取此歷史記錄所連結的同步資料夾記錄。同步已暫停，以免內容上傳到錯誤的資料夾；該檔案已保"
     "留。"},
    {"Sign in to iCloud in system Settings to sync. Your history is still saved locally.",
     "請在「設定」中選擇同步資料夾以同步。你的歷史記錄仍保存在本機。"},
    {"The iCloud account changed. Sign back into the original account to resume sync. Nothing is "
     "uploaded to the new account.",
     "同步資料夾的帳號已變更。請選擇原本的同步資料夾以繼續同步。不會上傳任何內容到新的資料夾。"},
    {"iCloud needs a fresh history scan. Sync will retry automatically.",
     "同步資料夾需要重新掃描歷史記錄。同步會自動再試。"},
    {"An iCloud history record has an unsupported format. Local history is unchanged.",
     "有一筆已同步的歷史記錄格式不受支援。本機歷史記錄未變更。"},
    {"An iCloud record failed validation. Local history is unchanged.",
     "有一筆已同步的記錄未通過驗證。本機歷史記錄未變更。"},
    {"A transcript is too large to sync. It remains saved locally.",
     "有一份轉錄內容太大，無法同步。它仍保存在本機。"},
    {"Another device is updating history. Sync will retry; your local changes are safe.",
     "另一部電腦正在更新歷史記錄。同步會再試；你的本機變更是安全的。"},
    {"History is full, so some transcripts from your other computers were not added. Delete "
     "transcripts you no longer need to make room; the rest will sync then.",
     "歷史記錄已滿，因此部分來自其他電腦的轉錄內容未加入。請刪除不再需要的轉錄文字以騰出空間；其餘"
     "的屆時會同步。"},
};

const Table kStoreSimplifiedChinese = {
    {"Auto-detect", "自动检测"},
    {"Cantonese", "粤语"},
    {"Mandarin", "普通话"},
    {"Saved history could not be read. The original file has been preserved; new history and sync "
     "are paused to prevent data loss.",
     "无法读取已保存的历史记录。原始文件已保留；为避免数据丢失，新的历史记录与同步已暂停。"},
    {"History changes are paused because the saved history could not be read. The original file "
     "has been preserved; restart the app after restoring it.",
     "由于无法读取已保存的历史记录，历史记录的更改已暂停。原始文件已保留；恢复文件后请重新启动应用"
     "。"},
    {"History was saved, but the earlier history file could not be removed. It is no longer used.",
     "历史记录已保存，但无法删除旧的历史记录文件。该文件已不再使用。"},
    {"Could not save locally: ", "无法保存到本地："},
    {"Could not save history locally: ", "无法将历史记录保存到本地："},
    {"Saved settings could not be read. The original file was kept with \".unreadable\" in its "
     "name, and your current settings were saved.",
     "无法读取已保存的设置。原始文件已以含“.unreadable”的名称保留，当前设置已保存。"},
    {"The saved dictionary could not be read. The original file was kept with \".unreadable\" in "
     "its name, and your current dictionary was saved.",
     "无法读取已保存的词典。原始文件已以含“.unreadable”的名称保留，当前词典已保存。"},
    {"Saved settings could not be read, so the default settings are shown. The original file is "
     "kept until you change a setting.",
     "无法读取已保存的设置，因此显示默认设置。原始文件会保留，直到你更改任何设置。"},
    {"The saved dictionary could not be read, so it is shown empty. The original file is kept "
     "until you change the dictionary.",
     "无法读取已保存的词典，因此词典显示为空。原始文件会保留，直到你更改词典。"},
    {"Saved settings could not be read and could not be moved aside, so setting changes are not "
     "saved. The original file has been preserved.",
     "无法读取已保存的设置，也无法将其移到一旁，因此设置更改不会保存。原始文件已保留。"},
    {"The saved dictionary could not be read and could not be moved aside, so dictionary changes "
     "are not saved. The original file has been preserved.",
     "无法读取已保存的词典，也无法将其移到一旁，因此词典更改不会保存。原始文件已保留。"},
    {"iCloud sync is off. History stays on this device.",
     "历史记录同步已关闭。历史记录只保留在这台电脑上。"},
    {"iCloud sync is off. Existing local and iCloud history is kept.",
     "历史记录同步已关闭。现有的本地与已同步历史记录都会保留。"},
    {"Syncing with your private iCloud account…", "正在与同步文件夹同步…"},
    {"Up to date with iCloud. Changes sync while the app is open.",
     "已与同步文件夹保持一致。应用打开时会同步更改。"},
    {"Saved locally. Newer edits are queued for the next sync.",
     "已保存到本地。较新的编辑会在下次同步时上传。"},
    {"Synced, but some history records could not be synced and were skipped. They stay unchanged "
     "where they are.",
     "已同步，但部分历史记录无法同步而被跳过。这些记录在原处保持不变。"},
    {"Saved locally. Sync will retry when available. ", "已保存到本地。同步可用时会再试一次。"},
    {"iCloud account changed. Sync paused; tap Sync now after checking your account.",
     "同步文件夹已更改。同步已暂停；确认文件夹后请点击“立即同步”。"},
    {"This history is linked to a different iCloud account. Sign back into the original account to "
     "sync. Nothing has been uploaded to this account.",
     "此历史记录已关联到另一个同步文件夹。请选择原来的同步文件夹以同步。没有任何内容上传到此文件夹"
     "。"},
    {"The record of which account this history is linked to could not be read. Sync is paused so "
     "that nothing is uploaded to the wrong account; the file has been preserved.",
     "无法读取此历史记录所关联的同步文件夹记录。同步已暂停，以免内容上传到错误的文件夹；该文件已保"
     "留。"},
    {"Sign in to iCloud in system Settings to sync. Your history is still saved locally.",
     "请在“设置”中选择同步文件夹以同步。你的历史记录仍保存在本地。"},
    {"The iCloud account changed. Sign back into the original account to resume sync. Nothing is "
     "uploaded to the new account.",
     "同步文件夹的账号已更改。请选择原来的同步文件夹以继续同步。不会上传任何内容到新的文件夹。"},
    {"iCloud needs a fresh history scan. Sync will retry automatically.",
     "同步文件夹需要重新扫描历史记录。同步会自动重试。"},
    {"An iCloud history record has an unsupported format. Local history is unchanged.",
     "有一条已同步的历史记录格式不受支持。本地历史记录未更改。"},
    {"An iCloud record failed validation. Local history is unchanged.",
     "有一条已同步的记录未通过验证。本地历史记录未更改。"},
    {"A transcript is too large to sync. It remains saved locally.",
     "有一份转录内容太大，无法同步。它仍保存在本地。"},
    {"Another device is updating history. Sync will retry; your local changes are safe.",
     "另一台电脑正在更新历史记录。同步会重试；你的本地更改是安全的。"},
    {"History is full, so some transcripts from your other computers were not added. Delete "
     "transcripts you no longer need to make room; the rest will sync then.",
     "历史记录已满，因此部分来自其他电脑的转录内容未加入。请删除不再需要的转录文字以腾出空间；其余"
     "的届时会同步。"},
};
// ---- end of the application store's texts -------------------------------------------------

// ---- Corrections, history edits and package control -------------------------------------

const Table kStoreEditsEnglish = {
    {"Your languages changed while the package was switching, so it was not applied. Choose a "
     "package to apply the current match.",
     "Your languages changed while the package was switching, so it was not applied. Choose a "
     "package to apply the current match."},
};

const Table kStoreEditsTraditionalChinese = {
    {"This transcript changed or was deleted. Reopen it before saving a correction.",
     "這份轉寫已變更或已刪除。請重新開啟後再儲存修正。"},
    {"Could not save the correction. Your original text is unchanged. Try again.",
     "無法儲存修正。你的原始文字沒有變更。請再試一次。"},
    {"Correction saved. Your original transcript is kept.", "已儲存修正。原始轉寫仍會保留。"},
    {"A rule for this wording and context already exists. Manage it in Corrections & feedback.",
     "此用字與上下文已有規則。請在「修正與意見回饋」中管理。"},
    {"Preparing download…", "正在準備下載…"},
    {"Downloading offline package…", "正在下載離線套件…"},
    {"Waiting to reconnect…", "正在等待重新連線…"},
    {"Checking downloaded files…", "正在檢查已下載的檔案…"},
    {"Switching package…", "正在切換套件…"},
    {"Removing offline downloads", "正在移除離線下載內容"},
    {"This package needs more device memory. Choose Everyday on a smaller device.",
     "此套件需要更多裝置記憶體。記憶體較小的裝置請選擇「日常」。"},
    {"Offline package ready.", "離線套件已就緒。"},
    {"Download saved. Your languages changed; choose a package to apply the current match.",
     "已儲存下載內容。你的語言已變更；請選擇套件以套用目前的配對。"},
    {"Your languages changed while the package was switching, so it was not applied. Choose a "
     "package to apply the current match.",
     "切換套件期間你的語言已變更，因此未套用。請選擇套件以套用目前的配對。"},
    {"Download paused. Downloaded files and partial progress are kept; choose the package again to "
     "continue.",
     "下載已暫停。已下載的檔案與部分進度會保留；再次選擇套件即可繼續。"},
    {"Download from %@ could not finish. Your current setup is unchanged. Cause: %@",
     "無法從 %@ 完成下載。你目前的設定沒有變更。原因：%@"},
    {"Download could not finish. Your current setup is unchanged. Cause: %@",
     "下載無法完成。你目前的設定沒有變更。原因：%@"},
    {"the default hub", "預設模型庫"},
};

const Table kStoreEditsSimplifiedChinese = {
    {"This transcript changed or was deleted. Reopen it before saving a correction.",
     "这份转写已更改或已删除。请重新打开后再保存更正。"},
    {"Could not save the correction. Your original text is unchanged. Try again.",
     "无法保存更正。你的原始文本没有更改。请重试。"},
    {"Correction saved. Your original transcript is kept.", "已保存更正。原始转写仍会保留。"},
    {"A rule for this wording and context already exists. Manage it in Corrections & feedback.",
     "此用词和上下文已有规则。请在“更正与反馈”中管理。"},
    {"Preparing download…", "正在准备下载…"},
    {"Downloading offline package…", "正在下载离线包…"},
    {"Waiting to reconnect…", "正在等待重新连接…"},
    {"Checking downloaded files…", "正在检查已下载的文件…"},
    {"Switching package…", "正在切换离线包…"},
    {"Removing offline downloads", "正在移除离线下载内容"},
    {"This package needs more device memory. Choose Everyday on a smaller device.",
     "此离线包需要更多设备内存。内存较小的设备请选择“日常”。"},
    {"Offline package ready.", "离线包已就绪。"},
    {"Download saved. Your languages changed; choose a package to apply the current match.",
     "已保存下载内容。你的语言已更改；请选择离线包以应用当前的匹配。"},
    {"Your languages changed while the package was switching, so it was not applied. Choose a "
     "package to apply the current match.",
     "切换离线包期间你的语言已更改，因此未应用。请选择离线包以应用当前的匹配。"},
    {"Download paused. Downloaded files and partial progress are kept; choose the package again to "
     "continue.",
     "下载已暂停。已下载的文件和部分进度会保留；再次选择离线包即可继续。"},
    {"Download from %@ could not finish. Your current setup is unchanged. Cause: %@",
     "无法从 %@ 完成下载。你当前的设置没有更改。原因：%@"},
    {"Download could not finish. Your current setup is unchanged. Cause: %@",
     "下载无法完成。你当前的设置没有更改。原因：%@"},
    {"the default hub", "默认模型库"},
};
// ---- end of corrections, history edits and package control -------------------------------

Table joined(std::initializer_list<const Table*> parts) {
  Table all;
  for (const Table* part : parts) all.insert(part->begin(), part->end());
  return all;
}

const Table kEnglishAll =
    joined({&kEnglish, &kEnglishDesktop, &kRecorderEnglish, &kStoreEnglish, &kStoreEditsEnglish});
const Table kTraditionalChineseAll =
    joined({&kTraditionalChinese, &kTraditionalChineseDesktop, &kRecorderTraditionalChinese,
            &kStoreTraditionalChinese, &kStoreEditsTraditionalChinese});
const Table kSimplifiedChineseAll =
    joined({&kSimplifiedChinese, &kSimplifiedChineseDesktop, &kRecorderSimplifiedChinese,
            &kStoreSimplifiedChinese, &kStoreEditsSimplifiedChinese});

}  // namespace

namespace {

// A base table with the rows of every area added; a key already in the base keeps its text.
Table withRows(const Table& base, std::string_view Row::*text, bool english) {
  Table result = base;
  for (std::span<const Row> rows : allRowAreas()) {
    for (const Row& row : rows) {
      std::string_view shown = row.*text;
      if (english && shown.empty()) shown = row.key;
      result.emplace(row.key, shown);
    }
  }
  return result;
}

// The English table lists only the texts Linux words differently; every other key of the
// translated tables is its own English text.
Table withEnglishKeys(Table english, std::initializer_list<const Table*> translated) {
  for (const Table* table : translated) {
    for (const auto& entry : *table) english.emplace(entry.first, entry.first);
  }
  return english;
}

}  // namespace

std::span<const std::span<const Row>> allRowAreas() {
  static const std::span<const Row> areas[] = {
      windowRows(), packagesRows(), dictationRows(),   settingsRows(),
      regionRows(), runRows(),      correctionsRows(), recordsRows(),
  };
  return areas;
}

const Table* table(std::string_view code) {
  static const Table traditional = withRows(kTraditionalChineseAll, &Row::zhHant, false);
  static const Table simplified = withRows(kSimplifiedChineseAll, &Row::zhHans, false);
  static const Table english =
      withEnglishKeys(withRows(kEnglishAll, &Row::en, true), {&traditional, &simplified});
  if (code == "en") return &english;
  if (code == "zh-Hant") return &traditional;
  if (code == "zh-Hans") return &simplified;
  return nullptr;
}

}  // namespace orvallo::interface_strings
