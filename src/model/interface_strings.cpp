#include "model/interface_strings.h"

namespace orvallo::interface_strings {

namespace {

// English keys are shown as they stand, except where Linux words a phrase differently.
const Table kEnglish = {
    {"⌃ ⇧ Space", "Ctrl+Shift+Space"},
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

}  // namespace

const Table* table(std::string_view code) {
  if (code == "en") return &kEnglish;
  if (code == "zh-Hant") return &kTraditionalChinese;
  if (code == "zh-Hans") return &kSimplifiedChinese;
  return nullptr;
}

}  // namespace orvallo::interface_strings
