// The dictation page on a store that runs real dictations: the engine on scripted models, a
// capture that replays prepared samples, a meter timer fired by hand (the run fixture of the
// store's tests), shown in the root view.
#pragma once

#include <memory>

#include <QLabel>
#include <QPushButton>

#include "app/run/run_fixture.h"
#include "platform/memory.h"
#include "ui/pages/dictation/dictation_view.h"
#include "ui/pages/pages.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/root_view.h"
#include "ui/support/ui_harness.h"

namespace orvallo::testing {

class DictationTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    installDictationPage();
  }
  void TearDown() override {
    // A scripted model held at a gate must be let go before the store stops its engine.
    transcribeGate.open();
    polishGate.open();
    root.reset();
    RunTest::TearDown();
    memory::setPhysicalMemoryOverride(std::nullopt);
    for (const std::string& key : InterfaceText::instance().missingKeys()) {
      ADD_FAILURE() << "no interface text for \"" << key << "\"";
    }
  }

  // Opens the store (see RunTest::open) and shows the window on the dictation page.
  RootView& show(const std::function<void(AppPreferences&)>& configure = {}, int width = 1120) {
    writeFile(data / "setup-version.json", "1");
    open(configure);
    root = std::make_unique<RootView>(*store);
    root->resize(width, 1400);
    root->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    processEvents();
    return *root;
  }

  static bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    return QTest::qWaitFor(condition, milliseconds);
  }
  template <class T = QWidget>
  T* find(const char* name) {
    T* found = child<T>(*root, name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString textOf(const char* name) {
    auto* label = child<QLabel>(*root, name);
    if (label == nullptr) return QString("<missing %1>").arg(name);
    // Texts shown with line spacing keep the text itself apart from their markup.
    const QVariant plain = label->property("plainText");
    return plain.isValid() ? plain.toString() : label->text();
  }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }

  Gate transcribeGate;
  Gate polishGate;
  std::unique_ptr<RootView> root;
};

}  // namespace orvallo::testing
