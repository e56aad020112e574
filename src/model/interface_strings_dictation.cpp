// Texts of the dictation page: heading and banners, the recorder card with its phases, chips
// and import, the result card and the empty state.
#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// key, en (empty: the key itself), zh-Hant, zh-Hans
constexpr Row kDictation[] = {
    {"Less typing. More thinking.", "", "少打字，多思考。", "少打字，多思考。"},
    {"Let your thoughts flow.", "", "讓想法自然流動。", "让想法自然流动。"},
    {"Speak naturally. Turn your voice into words that sound like you.", "",
     "自然地說話，把你的聲音化為像你的文字。", "自然地说话，把你的声音化为像你的文字。"},
    {"Finish setup · microphone & offline packages", "", "完成設定 · 麥克風與離線套件",
     "完成设置 · 麦克风与离线包"},
    {"Update speech for mixed languages", "", "更新語音以支援混合語言", "更新语音以支持混合语言"},
    {"Audio is deleted after processing. History is saved on this device.", "",
     "音訊在處理後即刪除。歷史記錄儲存在這部裝置上。",
     "音频在处理后即删除。历史记录保存在这台设备上。"},
    {"Audio is deleted after processing. History saving is paused.", "",
     "音訊在處理後即刪除。歷史記錄儲存已暫停。", "音频在处理后即删除。历史记录保存已暂停。"},
    {"Listening", "", "聆聽中", "聆听中"},
    {"DICTATION", "", "聽寫", "听写"},
    {"Ready when you are", "", "隨時可以開始", "随时可以开始"},
    {"A message, an idea, a whole train of thought.", "", "一則訊息、一個點子、一整串思緒。",
     "一条消息、一个点子、一整串思绪。"},
    {"Download an offline package to get started.", "", "下載離線套件即可開始。",
     "下载离线包即可开始。"},
    {"Opening your microphone", "", "正在開啟麥克風", "正在打开麦克风"},
    {"Listening to you", "", "正在聆聽", "正在聆听"},
    {"Keep going. We\u2019re listening.", "", "請繼續，我們正在聆聽。", "请继续，我们正在聆听。"},
    {"Detecting spoken languages", "", "正在偵測說話語言", "正在检测说话语言"},
    {"Checking spoken languages on this device.", "", "正在這部裝置上檢查說話語言。",
     "正在这台设备上检查说话语言。"},
    {"Finding your words", "", "正在辨識你的話語", "正在识别你的话语"},
    {"Processing your audio on this device.", "", "正在這部裝置上處理你的音訊。",
     "正在这台设备上处理你的音频。"},
    {"A little finishing touch", "", "最後潤飾一下", "最后润色一下"},
    {"Tidying your transcript. The original is always kept.", "",
     "正在整理你的轉錄文字。原文一律保留。", "正在整理你的转录文字。原文始终保留。"},
    {"Audio input level", "", "音訊輸入音量", "音频输入音量"},
    {"Finish recording", "", "完成錄音", "完成录音"},
    {"Set up offline dictation", "", "設定離線聽寫", "设置离线听写"},
    {"or press", "", "或按", "或按"},
    {"or bind %@ to a key in your desktop's keyboard settings", "",
     "或在桌面的鍵盤設定中，將指令 %@ 綁定到按鍵", "或在桌面的键盘设置中，将命令 %@ 绑定到按键"},
    {"No global shortcut here; start and stop with the button above.", "",
     "這裡沒有全域快速鍵；請用上方的按鈕開始與停止。",
     "这里没有全局快捷键；请用上方的按钮开始和停止。"},
    {"Clean", "", "精簡", "精简"},
    {"Verbatim", "", "逐字", "逐字"},
    {"Email", "", "電子郵件", "电子邮件"},
    {"Formal", "", "正式", "正式"},
    {"Import audio", "", "匯入音訊", "导入音频"},
    {"Audio files", "", "音訊檔案", "音频文件"},
    // Linux has no companion keyboard: dictation from the shortcut runs here, in the same mode.
    {"Confirmed wording rules are applied first. Punctuation then keeps those words unchanged. "
     "Verbatim skips rules. Keyboard punctuation comes from speech recognition.",
     "Confirmed wording rules are applied first. Punctuation then keeps those words unchanged. "
     "Verbatim skips rules. Dictation from the shortcut works the same way.",
     "會先套用已確認的用字規則，之後加標點時保留這些字詞不變。逐字模式會略過規則。用快速鍵開始的"
     "聽寫也是如此。",
     "会先应用已确认的用词规则，之后加标点时保留这些词语不变。逐字模式会跳过规则。用快捷键开始的"
     "听写也是如此。"},
    {"Your words, ready.", "", "你的文字已就緒。", "你的文字已就绪。"},
    {"Original", "", "原文", "原文"},
    {"Refine text", "", "再次潤飾", "再次润色"},
    {"Copy text", "", "拷貝文字", "复制文字"},
    {"Insert", "", "插入", "插入"},
    {"%lld characters", "", "%lld 個字元", "%lld 个字符"},
    {"A little less friction.", "", "少一點阻礙。", "少一点阻碍。"},
    {"HOW IT WORKS", "", "使用方式", "使用方式"},
    {"Speak your mind", "", "說出你的想法", "说出你的想法"},
    {"Make it read naturally", "", "讓文字讀來自然", "让文字读来自然"},
    {"Take it anywhere", "", "帶到任何地方", "带到任何地方"},
    {"English, 中文, 廣東話.\nEven a little of each.", "",
     "English、中文、廣東話。\n混著說也可以。", "English、中文、广东话。\n混着说也可以。"},
    {"English, 中文, 廣東話 — even a little of each.", "", "English、中文、廣東話——混著說也可以。",
     "English、中文、广东话——混着说也可以。"},
    {"Local AI cleans up fillers\nand adds punctuation.", "", "本機 AI 清除贅字\n並加上標點。",
     "本地 AI 清除赘词\n并加上标点。"},
    {"Local AI cleans up fillers and punctuation.", "", "本機 AI 清除贅字並整理標點。",
     "本地 AI 清除赘词并整理标点。"},
    {"Copy your words or insert\nthem into your next thought.", "",
     "拷貝你的文字，或把它插入\n你的下一個想法。", "复制你的文字，或把它插入\n你的下一个想法。"},
    {"Copy your words or send them to your keyboard.", "", "拷貝你的文字，或傳送到你的鍵盤。",
     "复制你的文字，或发送到你的键盘。"},
};

}  // namespace

std::span<const Row> dictationRows() {
  return kDictation;
}

}  // namespace orvallo::interface_strings
