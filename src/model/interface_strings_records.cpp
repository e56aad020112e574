// Texts of the dictionary page, the history page and the corrections centre.
#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// key, en (empty: the key itself), zh-Hant, zh-Hans
constexpr Row kRecords[] = {
    // Dictionary page.
    {"Your vocabulary", "", "你的詞彙", "你的词汇"},
    {"Some words are personal.", "", "有些字詞只屬於你。", "有些词语只属于你。"},
    {"Teach Parlanto your names, projects, and the words you use every day.", "",
     "教 Parlanto 認識你的名字、專案，以及你每天使用的字詞。",
     "教 Parlanto 认识你的名字、项目，以及你每天使用的词语。"},
    {"Add a word or correction", "", "新增字詞或修正", "添加词语或更正"},
    {"Word or phrase, e.g. Parlanto", "", "字詞或片語，例如 Parlanto", "词语或短语，例如 Parlanto"},
    {"Replace with (optional)", "", "替換為（選填）", "替换为（可选）"},
    {"A word helps recognition. Adding a replacement also corrects matching phrases after "
     "transcription. Verbatim and Punctuation modes skip replacements.",
     "",
     "字詞有助於辨識。加入替換內容後，轉寫完成時也會修正相符的片語。「逐字」與「標點」模式會略過替"
     "換。",
     "词语有助于识别。添加替换内容后，转写完成时也会更正匹配的短语。“逐字”和“标点”模式会跳过替换"
     "。"},
    {"Add to dictionary", "", "加入字典", "添加到词典"},
    {"Limit reached: at most %lld characters.", "", "已達上限：最多 %lld 個字元。",
     "已达上限：最多 %lld 个字符。"},
    {"Delete %@", "", "刪除 %@", "删除 %@"},
    {"An ear for your vocabulary.", "", "用心聆聽你的詞彙。", "用心聆听你的词汇。"},
    {"Add your first name, company, or a word that dictation often misses.", "",
     "加入你的名字、公司，或聽寫常聽錯的字詞。", "添加你的名字、公司，或听写常听错的词语。"},

    // History page.
    {"A place for your thoughts", "", "安放想法的地方", "安放想法的地方"},
    {"Words worth keeping.", "", "值得留下的文字。", "值得留下的文字。"},
    {"Your dictations are saved locally. Optional iCloud sync keeps your Mac and iPhone "
     "together.",
     "Your dictations are saved locally. Optional folder sync keeps your computers together.",
     "你的聽寫內容儲存在本機。可選的資料夾同步讓你的電腦保持一致。",
     "你的听写内容保存在本地。可选的文件夹同步让你的电脑保持一致。"},
    {"Search your words", "", "搜尋你的文字", "搜索你的文字"},
    {"Clear all", "", "全部清除", "全部清除"},
    {"A fresh page.", "", "嶄新的一頁。", "崭新的一页。"},
    {"Your next dictation will appear here.", "", "你的下一則聽寫會顯示在這裡。",
     "你的下一条听写会显示在这里。"},
    // Names the setting as the settings page shows it.
    {"Turn on Save new dictations in Settings to keep future dictations.",
     "Turn on Save new dictations on this computer in Settings to keep future dictations.",
     "在「設定」中開啟「在這部裝置上儲存新的聽寫」，即可保留之後的聽寫。",
     "在“设置”中打开“在这台设备上保存新的听写”，即可保留之后的听写。"},
    {"No matches.", "", "沒有相符的結果。", "没有匹配的结果。"},
    {"No transcript matches your search. Try other words, or clear the search to see your whole "
     "history.",
     "", "沒有符合搜尋的轉錄文字。請試試其他字詞，或清除搜尋以查看完整的歷史記錄。",
     "没有符合搜索的转录文字。请试试其他词语，或清除搜索以查看完整的历史记录。"},
    // The writing modes' titles are the dictation page's texts.
    {"Remembered wording applied", "", "已套用記住的用字", "已应用记住的用词"},
    {"Correction saved", "", "已儲存修正", "已保存更正"},
    {"Open transcript", "", "開啟轉錄文字", "打开转录文字"},
    {"%.1fs processing", "", "處理 %.1f 秒", "处理 %.1f 秒"},
    {"Delete transcript", "", "刪除轉錄文字", "删除转录文字"},
    {"Delete all history on this device and synced devices?", "",
     "要刪除這部裝置與已同步裝置上的所有歷史記錄嗎？",
     "要删除这台设备和已同步设备上的所有历史记录吗？"},
    {"Delete all history on this device?", "", "要刪除這部裝置上的所有歷史記錄嗎？",
     "要删除这台设备上的所有历史记录吗？"},
    {"Delete history", "", "刪除歷史記錄", "删除历史记录"},
    {"Delete this transcript?", "", "要刪除這則轉錄文字嗎？", "要删除这条转录文字吗？"},
    {"This also deletes the transcript from your other synced devices.", "",
     "這也會從你其他已同步的裝置刪除這則轉錄文字。",
     "这也会从你其他已同步的设备删除这条转录文字。"},
    {"The original and edited text will be deleted. This deletion will sync if you enable "
     "iCloud later.",
     "The original and edited text will be deleted. This deletion will sync if you turn on "
     "folder sync later.",
     "原始文字與編輯後的文字都會被刪除。如果你之後開啟資料夾同步，這項刪除也會同步。",
     "原始文本和编辑后的文本都会被删除。如果你之后打开文件夹同步，这项删除也会同步。"},
    {"Delete", "", "刪除", "删除"},

    // Corrections centre (the notebook's messages, the issue titles and "Review report" are
    // the correction sheets' texts).
    {"Only wording you explicitly confirm is remembered. Rules and reports stay on this "
     "device; they do not train a model or sync with iCloud.",
     "Only wording you explicitly confirm is remembered. Rules and reports stay on this "
     "device; they do not train a model or sync to your sync folder.",
     "只有你明確確認的用字才會被記住。規則與回報只留在這部裝置上；不會用來訓練模型，也不會透過資料"
     "夾同步。",
     "只有你明确确认的用词才会被记住。规则和报告只保留在这台设备上；不会用来训练模型，也不会通过文"
     "件夹同步。"},
    {"Remembered wording", "", "記住的用字", "记住的用词"},
    {"Open a transcript, choose Correct transcript, then confirm a short wording rule.", "",
     "開啟一則轉錄文字，選擇「修正轉錄文字」，然後確認一條簡短的用字規則。",
     "打开一条转录文字，选择“修正转录文字”，然后确认一条简短的用词规则。"},
    {"Only with context", "", "僅限上下文", "仅限上下文"},
    {"Everywhere", "", "一律套用", "一律应用"},
    {"Enabled", "", "已啟用", "已启用"},
    {"Edit rule", "", "編輯規則", "编辑规则"},
    {"Delete rule", "", "刪除規則", "删除规则"},
    {"Test remembered wording", "", "測試記住的用字", "测试记住的用词"},
    {"Type a sample sentence", "", "輸入範例句子", "输入示例句子"},
    {"Preview only: this does not run speech recognition and does not save history.", "",
     "僅供預覽：不會執行語音辨識，也不會儲存歷史記錄。",
     "仅供预览：不会运行语音识别，也不会保存历史记录。"},
    {"Local problem reports", "", "本機問題回報", "本地问题报告"},
    {"Reports are not sent automatically.", "", "回報不會自動傳送。", "报告不会自动发送。"},
    {"Open a report to review it, then copy it, save it as a file or put it in an e-mail of "
     "your own to share it.",
     "", "開啟回報以檢查內容，然後拷貝、另存為檔案，或放進你自己的電子郵件中分享。",
     "打开报告以检查内容，然后复制、另存为文件，或放进你自己的电子邮件中分享。"},
    {"Resolved on my device", "", "已在我的裝置上解決", "已在我的设备上解决"},
    {"Delete report", "", "刪除回報", "删除报告"},
    {"Delete rule?", "", "要刪除規則嗎？", "要删除规则吗？"},
    {"Future dictation will stop using this rule. Saved transcripts stay unchanged.", "",
     "之後的聽寫將不再使用這條規則。已儲存的轉錄文字不會變更。",
     "之后的听写将不再使用这条规则。已保存的转录文字不会更改。"},
    {"Delete report?", "", "要刪除回報嗎？", "要删除报告吗？"},
};

}  // namespace

// Returns a view over the static array, with its length taken from the array. Four rows give their
// own en text: three that replace a sync-service wording with folder sync, and the history prompt
// that names the setting with "on this computer". The Chinese texts follow that en wording rather
// than the key. Markers such as %lld, %@ and %.1f stay in every translation. "Delete" and "Delete
// %@" are separate keys, so each needs its own row. Texts this page shares with the correction
// sheets or dictation page stay in those areas, so each key stays in a single area.
std::span<const Row> recordsRows() {
  return kRecords;
}

}  // namespace orvallo::interface_strings
