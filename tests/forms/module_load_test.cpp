// The real modules as the platform loads them: each library opened (dlopen, or
// LoadLibrary on Windows), its one export found by name, and both applets run
// through their main paths against the recording doubles, in every hosted form.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aee_shell.h"
#include "aee_textctl.h"
#include "aee_web.h"
#include "doubles.h"
#include "textctl_double.h"
#include "web_doubles.h"

namespace {

// The blocks the frame allocates, fixed by the pointer size the form has:
// record rounded up to a pointer, then the operation table. Quillet's applet
// record is its head, its text log, the control pointer and the editor
// rectangle; Pellmoor's is head, log, client, callback record, response and reader.
struct Blocks {
  uint32_t module, quillet, pellmoor;
};
constexpr Blocks kBlocks = sizeof(void *) == 8 ? Blocks{72, 144, 208} : Blocks{36, 92, 120};
static_assert(sizeof(void *) == 8 || sizeof(void *) == 4, "a form with 4- or 8-byte pointers");

// One opened module library, closed at the end of the test.
class Library {
 public:
  explicit Library(const std::string &path) {
#ifdef _WIN32
    // Under wine the build's Unix paths are reached through drive Z:.
    std::string native = path;
    if (!native.empty() && native[0] == '/') native = "Z:" + native;
    for (char &c : native)
      if (c == '/') c = '\\';
    handle_ = LoadLibraryA(native.c_str());
    if (handle_ == nullptr) error_ = "LoadLibrary failed, error " + std::to_string(GetLastError());
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = dlerror();
#endif
  }
  ~Library() {
    if (handle_ == nullptr) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool Open() const { return handle_ != nullptr; }
  const std::string &Error() const { return error_; }
  PFNMODLOAD Entry() const {
#ifdef _WIN32
    FARPROC f = GetProcAddress(static_cast<HMODULE>(handle_), AEEMOD_LOAD_NAME);
#else
    void *f = dlsym(handle_, AEEMOD_LOAD_NAME);
#endif
    // Through the generic function type: the entry's own type is the platform's contract.
    return reinterpret_cast<PFNMODLOAD>(reinterpret_cast<void (*)()>(f));
  }

 private:
  void *handle_ = nullptr;
  std::string error_;
};

// The module the build made, or the one the variable names.
std::string ModulePath(const char *variable, const char *built) {
  const char *path = std::getenv(variable);
  return path != nullptr && *path != '\0' ? path : built;
}

// Everything the display was asked to draw, in order, one string a call.
std::u16string Drawn(const dbl::DisplayDouble &display) {
  std::u16string all;
  for (const dbl::DisplayDouble::Text &t : display.Texts()) all += t.text + u"|";
  return all;
}

// Printable text for failure messages; characters above ASCII as \uXXXX.
std::string Ascii(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
      out += hex;
    }
  }
  return out;
}

// The module loaded, its entry called, and an applet of cls made from it.
class LoadedModule : public ::testing::Test {
 protected:
  // Narrow characters, so every line the applets write fits the double's screen.
  LoadedModule() { p.display.SetCharWidth(4); }

  void Load(const std::string &path, AEECLSID cls) {
    library_ = std::make_unique<Library>(path);
    ASSERT_TRUE(library_->Open()) << path << ": " << library_->Error();
    PFNMODLOAD load = library_->Entry();
    ASSERT_NE(load, nullptr) << "no " << AEEMOD_LOAD_NAME << " export";
    ASSERT_EQ(load(p.shell.Iface(), const_cast<AEEHelperFuncs *>(p.helpers.Table()), &module_),
              SUCCESS);
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(IMODULE_CreateInstance(module_, p.shell.Iface(), cls, &applet_), SUCCESS);
    ASSERT_NE(applet_, nullptr);
  }
  boolean Send(AEEEvent evt, uint16_t w = 0) { return IAPPLET_HandleEvent(applet_, evt, w, 0); }
  // Stop, then the platform's references given back: nothing may be left.
  void StopAndUnload() {
    EXPECT_TRUE(Send(EVT_APP_STOP));
    EXPECT_EQ(IAPPLET_Release(applet_), 0u);
    applet_ = nullptr;
    EXPECT_EQ(IMODULE_Release(module_), 0u);
    module_ = nullptr;
    EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
    EXPECT_EQ(p.shell.Refs(), 1u) << "only the platform's own reference is left";
    EXPECT_EQ(p.display.Refs(), 0u);
  }
  std::vector<uint32_t> BlockSizes() const {
    std::vector<uint32_t> sizes;
    for (const dbl::HelperDouble::Block &b : p.helpers.History()) sizes.push_back(b.size);
    return sizes;
  }

  dbl::Platform p;
  std::unique_ptr<Library> library_;
  IModule *module_ = nullptr;
  IApplet *applet_ = nullptr;
};

TEST_F(LoadedModule, QuilletEditsAndTakesTheText) {
  std::vector<std::unique_ptr<TextCtlDouble>> controls;
  p.shell.RegisterFactory(AEECLSID_TEXTCTL, [&]() -> void * {
    controls.push_back(std::make_unique<TextCtlDouble>());
    controls.back()->Grant();
    return controls.back()->Interface();
  });
  ASSERT_NO_FATAL_FAILURE(Load(ModulePath("QUILLET_MODULE", QUILLET_MODULE_BUILT), 0x5005));
  ASSERT_GE(BlockSizes().size(), 2u);
  EXPECT_EQ(BlockSizes()[0], kBlocks.module) << "module record and table";
  EXPECT_EQ(BlockSizes()[1], kBlocks.quillet) << "applet record and table";

  ASSERT_TRUE(Send(EVT_APP_START));
  EXPECT_NE(Drawn(p.display).find(u"Push Select Key"), std::u16string::npos) << "the prompt";
  ASSERT_TRUE(Send(EVT_KEY, AVK_SELECT));
  ASSERT_EQ(controls.size(), 1u);
  TextCtlDouble &ctl = *controls[0];
  ASSERT_EQ(ctl.Titles().size(), 1u);
  EXPECT_EQ(ctl.Titles()[0].text, u"\u30C6\u30AD\u30B9\u30C8\u5165\u529B") << "テキスト入力";
  EXPECT_EQ(ctl.Properties(), (std::vector<uint32_t>{0x80030000u}));

  EXPECT_EQ(ctl.Texts().at(0).text, u"Push Select Key") << "the editor starts with the log's text";

  ctl.SetEditedText(u"typed \u00e9");
  p.display.ClearDrawings();
  ASSERT_TRUE(Send(EVT_CTL_TAB));
  EXPECT_EQ(ctl.Refs(), 0u) << "the editor is released once the text is taken";
  EXPECT_NE(Drawn(p.display).find(u"typed \u00e9"), std::u16string::npos)
      << "the entered text replaces the log: " << Ascii(Drawn(p.display));
  StopAndUnload();
}

TEST_F(LoadedModule, PellmoorFetchesAndLogsEveryLine) {
  dbl::CallbackQueue queue;
  dbl::WebDouble web{queue};
  dbl::GetLineDouble reader{queue};
  dbl::SourceUtilDouble util{&reader};
  dbl::WebRespDouble resp;
  ISource body = {nullptr};
  p.shell.Provide(AEECLSID_WEB, web);
  p.shell.Provide(AEECLSID_SOURCEUTIL, util);
  resp.info.nCode = 200;
  resp.info.pisMessage = &body;
  ASSERT_NO_FATAL_FAILURE(Load(ModulePath("PELLMOOR_MODULE", PELLMOOR_MODULE_BUILT), 0x5017));
  ASSERT_GE(BlockSizes().size(), 2u);
  EXPECT_EQ(BlockSizes()[0], kBlocks.module) << "module record and table";
  EXPECT_EQ(BlockSizes()[1], kBlocks.pellmoor) << "applet record and table";

  ASSERT_TRUE(Send(EVT_APP_START));
  ASSERT_EQ(web.AddOpts().size(), 1u);
  ASSERT_EQ(web.AddOpts()[0].size(), 2u);
  EXPECT_EQ(web.AddOpts()[0][0].nId, WEBOPT_CONNECTTIMEOUT);
  EXPECT_EQ(reinterpret_cast<intptr_t>(web.AddOpts()[0][0].pVal), 10000);
  ASSERT_TRUE(Send(EVT_KEY, AVK_SELECT));
  ASSERT_EQ(web.Requests().size(), 1u);
  EXPECT_EQ(web.Requests()[0].url, "http://www.example.com");
  EXPECT_EQ(static_cast<const char *>(web.Opt(WEBOPT_HEADER)), std::string("X-Method: GET\r\n"));

  // Every status text, read from the module's own table wherever it was loaded.
  for (int status = WEBS_GETHOSTBYNAME; status <= WEBS_CACHEHIT; ++status) web.Status(status);
  char value[] = "text/html";
  GetLine header = {value, 9, FALSE};
  web.Header("Content-Type", &header);
  // Bytes above 0x7F widen to their Latin-1 characters, whatever char's sign.
  reader.Script({{IGETLINE_LINE, "caf\xe9 \xff"}, {IGETLINE_END, "last"}});
  ASSERT_TRUE(web.Deliver(resp));
  for (int i = 0; i < 10 && queue.Holder() == "IGetLine"; ++i) queue.Run();

  const std::u16string drawn = Drawn(p.display);
  for (const char16_t *text :
       {u"** finding host...", u"** connecting...", u"** sending...", u"** receiving...",
        u"** redirect...", u"** cache hit...", u"Content-Type:text/html", u"** info code: 200",
        u"caf\u00e9 \u00ff", u"last", u"** end"})
    EXPECT_NE(drawn.find(text), std::u16string::npos) << Ascii(text) << " not in " << Ascii(drawn);
  StopAndUnload();
}

}  // namespace
