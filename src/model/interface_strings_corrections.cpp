// Texts of the correction sheets: sentence correction, remembered wording, problem reports and
// their review, with the notebook's messages they show.
#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// key, en (empty: the key itself), zh-Hant, zh-Hans
constexpr Row kCorrections[] = {
    // Sentence correction.
    {"Correct the sentence after speech-to-text. Your original recording transcript stays "
     "unchanged.",
     "", "在語音轉文字後修正句子。原始錄音的轉寫內容保持不變。",
     "在语音转文字后更正句子。原始录音的转写内容保持不变。"},
    {"Original transcript", "", "原始轉寫", "原始转写"},
    {"Your corrected sentence", "", "你修正後的句子", "你更正后的句子"},
    {"First output", "", "最初輸出", "最初输出"},
    {"Remember this wording", "", "記住這個用詞", "记住这个用词"},
    {"Saving a sentence does not create a rule. Confirm a short spelling pair separately to use "
     "it next time.",
     "", "儲存句子不會建立規則。請另外確認一組簡短的拼寫對照，下次才會使用。",
     "保存句子不会创建规则。请另外确认一组简短的拼写对照，下次才会使用。"},
    {"Remembered wording saved", "", "已儲存記住的用詞", "已保存记住的用词"},
    {"Report a problem", "", "回報問題", "报告问题"},
    {"Save updates this transcript in History, keeping the original. It does not train the model "
     "or change other sentences.",
     "", "儲存會更新歷史記錄中的這則轉寫並保留原文，不會訓練模型，也不會變更其他句子。",
     "保存会更新历史记录中的这条转写并保留原文，不会训练模型，也不会更改其他句子。"},
    {"Save correction", "", "儲存修正", "保存更正"},
    {"Copy corrected text", "", "拷貝修正後的文字", "复制更正后的文字"},

    // Remembered wording.
    {"Cancel", "", "取消", "取消"},
    {"Confirm one short spelling correction, not a sentence rewrite. Do not use this for dates, "
     "amounts, changed facts or tone.",
     "", "確認一個簡短的拼寫修正，而不是改寫整句。請勿用於日期、金額、變更的事實或語氣。",
     "确认一个简短的拼写更正，而不是改写整句。请勿用于日期、金额、更改的事实或语气。"},
    {"Heard incorrectly", "", "聽錯的寫法", "听错的写法"},
    {"Correct spelling", "", "正確寫法", "正确写法"},
    {"Use 2–60 characters per spelling, matching the original and corrected text. Add a context "
     "word or explicitly choose all contexts.",
     "",
     "每個寫法使用 2 至 60 "
     "個字元，並與原文及修正後的文字相符。請加入情境詞，或明確選擇套用於所有情境。",
     "每个写法使用 2 至 60 "
     "个字符，并与原文及更正后的文字相符。请添加语境词，或明确选择应用于所有语境。"},
    {"Apply everywhere", "", "套用於所有情境", "应用于所有语境"},
    {"Context word required in the sentence", "", "句子中必須出現的情境詞",
     "句子中必须出现的语境词"},
    {"Only exact wording matches are replaced. Ambiguous or overlapping rules are skipped. "
     "Verbatim stays unchanged; other modes apply confirmed rules before punctuation or writing "
     "assistance.",
     "",
     "只會取代完全相符的用詞。含糊或重疊的規則會略過。逐字模式保持不變；其他模式會在加標點或寫作輔"
     "助之前套用已確認的規則。",
     "只会替换完全匹配的用词。含糊或重叠的规则会跳过。逐字模式保持不变；其他模式会在加标点或写作辅"
     "助之前应用已确认的规则。"},
    {"Deleting the source transcript also removes its remembered rules and local reports.", "",
     "刪除來源轉寫也會移除其記住的規則與本機回報。",
     "删除来源转写也会移除其记住的规则和本地报告。"},
    {"Confirm remembered wording", "", "確認記住的用詞", "确认记住的用词"},
    {"Could not remember this rule. Save the transcript first and check both spellings.", "",
     "無法記住這項規則。請先儲存轉寫，並檢查兩個寫法。",
     "无法记住这条规则。请先保存转写，并检查两个写法。"},
    {"Corrections could not be loaded. The saved file has been preserved.", "",
     "無法載入修正內容。已保留儲存的檔案。", "无法载入更正内容。已保留保存的文件。"},
    {"Could not save corrections locally. Try again.", "", "無法在本機儲存修正內容，請再試一次。",
     "无法在本地保存更正内容，请再试一次。"},

    // Problem reports.
    {"Save a local report, then review it before sharing. Nothing is uploaded automatically. "
     "Audio is never included.",
     "", "先儲存本機回報，分享前再檢查一次。不會自動上傳任何內容，也絕不包含音訊。",
     "先保存本地报告，分享前再检查一次。不会自动上传任何内容，也绝不包含音频。"},
    {"Issue", "", "問題類型", "问题类型"},
    {"Brand or company name", "", "品牌或公司名稱", "品牌或公司名称"},
    {"Too colloquial", "", "太口語", "太口语"},
    {"Wrong language", "", "語言錯誤", "语言错误"},
    {"Punctuation", "", "標點符號", "标点符号"},
    {"Other issue", "", "其他問題", "其他问题"},
    {"What should improve?", "", "哪裡需要改進？", "哪里需要改进？"},
    {"Include original and corrected text", "", "包含原文與修正後的文字", "包含原文和更正后的文字"},
    {"Your note is included. Remove private information before sharing.", "",
     "回報會包含你的備註。分享前請移除私人資訊。", "报告会包含你的备注。分享前请移除私人信息。"},
    {"Save local report", "", "儲存本機回報", "保存本地报告"},
    {"Report saved on this device. Not sent.", "", "回報已儲存在這部裝置上，尚未傳送。",
     "报告已保存在这台设备上，尚未发送。"},
    {"Review report", "", "檢查回報", "检查报告"},
    // There is no support address on Linux: the report goes wherever the user takes it.
    {"You can share this report with Parlanto support: copy it, save it as a file or open an "
     "e-mail draft and choose the recipient yourself.",
     "This report stays on this computer. To pass it on, copy it, save it as a text file or open "
     "an e-mail draft and choose the recipient yourself.",
     "這份回報只保留在這部電腦上。若要轉交，可以拷貝、儲存為文字檔，或開啟電子郵件草稿並自行選擇收"
     "件人。",
     "这份报告只保留在这台电脑上。若要转交，可以复制、保存为文本文件，或打开电子邮件草稿并自行选择"
     "收件人。"},
    {"Opening Share does not send the report; choose a destination and confirm there.", "",
     "開啟「分享」不會傳送回報；請選擇去向並在該處確認。",
     "打开“分享”不会发送报告；请选择去向并在该处确认。"},
    {"Share reviewed report", "", "分享已檢查的回報", "分享已检查的报告"},
    {"Copy report", "", "拷貝回報", "复制报告"},
    {"Save as text file…", "", "儲存為文字檔…", "保存为文本文件…"},
    {"Open e-mail draft", "", "開啟電子郵件草稿", "打开电子邮件草稿"},
    {"Save report", "", "儲存回報", "保存报告"},
    {"Text files (*.txt)", "", "文字檔 (*.txt)", "文本文件 (*.txt)"},
    {"Report saved as a text file.", "", "回報已儲存為文字檔。", "报告已保存为文本文件。"},
    {"Could not save the report file. Check the folder and try again.", "",
     "無法儲存回報檔案。請檢查資料夾後再試一次。", "无法保存报告文件。请检查文件夹后再试一次。"},
    {"No e-mail program could be opened. Copy the report or save it as a text file instead.", "",
     "無法開啟電子郵件程式。請改為拷貝回報或將它儲存為文字檔。",
     "无法打开电子邮件程序。请改为复制报告或将其保存为文本文件。"},

    // Closing a sheet that holds unsaved typing.
    {"Discard your changes?", "", "要捨棄你的變更嗎？", "要放弃你的更改吗？"},
    {"Discard", "", "捨棄", "放弃"},
    {"Keep editing", "", "繼續編輯", "继续编辑"},
};

}  // namespace

// Returns a view over the static array, so no rows are copied and the span stays valid for the
// program's whole run; its length comes from the array, so a row added above is picked up with no
// other change. Only the report-sharing row gives its own en text, so the "en" table shows that
// text instead of the key. Every other row's en is empty and shows the key itself. Generic keys
// such as "Cancel" or "Discard" must not appear in another area with different texts. If they did,
// which text shows would depend on merge order.
std::span<const Row> correctionsRows() {
  return kCorrections;
}

}  // namespace orvallo::interface_strings
