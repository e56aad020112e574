// Texts of a dictation run: the screens of a recording or clip, recognition, writing
// assistance and its acceptance, cancellation, and the engine's failures shown as they stand.
#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// key, en (empty: the key itself), zh-Hant, zh-Hans
constexpr Row kRun[] = {
    {"Please choose a clip up to 2 minutes long.", "", "請選擇長度不超過 2 分鐘的音訊片段。",
     "请选择时长不超过 2 分钟的音频片段。"},
    {"This file is not an audio file that can be read.", "", "這個檔案不是可讀取的音訊檔案。",
     "这个文件不是可读取的音频文件。"},
    {"That recording was too short. Speak for at least a moment.", "",
     "錄音太短了。請至少說幾秒鐘。", "录音太短了。请至少说几秒钟。"},
    {"No audible speech was detected. Try moving closer to the microphone.", "",
     "沒有偵測到清晰的語音。請試著靠近麥克風。", "没有检测到清晰的语音。请试着靠近麦克风。"},
    {"No speech was recognized. Try again or select your language.", "",
     "沒有辨識到任何語音。請再試一次，或選擇你的語言。",
     "没有识别到任何语音。请再试一次，或选择你的语言。"},
    {"Transcribed locally. Download an offline package to enable writing assistance.", "",
     "已在本機完成轉錄。下載離線套件即可啟用寫作輔助。",
     "已在本地完成转录。下载离线包即可启用写作辅助。"},
    {"Writing assistance was unavailable. Your original text is preserved.", "",
     "無法使用寫作輔助。你的原始文字已保留。", "无法使用写作辅助。你的原始文字已保留。"},
    {"The edit changed a remembered name. Your corrected transcript is preserved.", "",
     "這次編輯更改了已記住的名稱。你修正過的轉錄文字已保留。",
     "这次编辑更改了已记住的名称。你修正过的转录文字已保留。"},
    {"No punctuation changes were made. Your original wording is preserved.", "",
     "沒有加入任何標點符號。你的原始措辭已保留。", "没有加入任何标点符号。你的原始措辞已保留。"},
    {"Cancelled.", "", "已取消。", "已取消。"},
    {"Choose and download an offline package first.", "", "請先選擇並下載離線套件。",
     "请先选择并下载离线包。"},
    {"Speech recognition could not start. Please retry or download the offline package again.", "",
     "語音辨識無法啟動。請重試，或重新下載離線套件。",
     "语音识别无法启动。请重试，或重新下载离线包。"},
    {"Choose the Everyday package for this device. Your speech transcript is preserved.", "",
     "這部裝置請選擇「日常」套件。你的語音轉錄文字已保留。",
     "这台设备请选择“日常”离线包。你的语音转录文字已保留。"},
    {"Download an offline package to use writing assistance. Your transcript is preserved.", "",
     "下載離線套件即可使用寫作輔助。你的轉錄文字已保留。",
     "下载离线包即可使用写作辅助。你的转录文字已保留。"},
    {"This transcript is too long for local cleanup. The original is preserved.", "",
     "這段轉錄文字太長，無法在本機整理。原文已保留。",
     "这段转录文字太长，无法在本地整理。原文已保留。"},
};

}  // namespace

std::span<const Row> runRows() {
  return kRun;
}

}  // namespace orvallo::interface_strings
