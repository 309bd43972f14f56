// The rich-text dialog: inert page (nothing loaded, no link followed), OK / Cancel, headless.
#include "platform/richtextdialog.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/mainloop.h"
#include "platform/msgbox.h"

using namespace qv;

// LeakSanitizer looks this function up by name and skips leaks whose stack passes through
// libfontconfig; without it such allocations could fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Finds visible windows only, so null means either that no such dialog was made or that it is
// hidden.
QDialog* FindDialog(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) return d;
  return nullptr;
}

// One clearly red pixel is enough. The limits leave room for small colour changes from drawing,
// while black text and blue links stay outside them.
bool HasRed(const QImage& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      QRgb p = img.pixel(x, y);
      if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60) return true;
    }
  return false;
}

// A loopback listener that only counts whether anybody connected.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    // Non-blocking, so that Connected answers at once when nobody is waiting.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, which lets the system pick a free one; getsockname then reads
    // it back. If any step fails, port stays 0, and the test checks for that before using it.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  bool Connected() {
    // The system completes connections into the listen queue by itself, so one made earlier is
    // still found here. Each call takes one off the queue.
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qv-rtd-XXXXXX").string();
    // mkdtemp fills in the name in place. On failure the path is left empty, which the destructor
    // takes as nothing to remove.
    path = mkdtemp(t.data()) ? t : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Switches real windows on for one test and back to headless afterwards, so that later tests do
// not open any. The events are processed last, which lets work still queued for the windows run
// before the next test.
class RealDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureApplication());
    SetMessageBoxesHeadless(false);
  }
  void TearDown() override {
    SetMessageBoxesHeadless(true);
    ProcessEvents();
  }
};

}  // namespace

TEST(RichTextDialog, HeadlessKeepsTheTextAndAnswersOk) {
  // Set here rather than taken for granted, since the result depends on it: RunModal returns IDOK
  // at once instead of waiting for a button.
  SetMessageBoxesHeadless(true);
  EnsureApplication();
  RichTextDialog dlg("Headless");
  dlg.SetRichText("<b>hi</b>");
  dlg.Show(true);
  EXPECT_EQ(dlg.Text(), "<b>hi</b>");
  EXPECT_TRUE(dlg.IsShown());
  EXPECT_EQ(dlg.RunModal(), IDOK);
  ProcessEvents();
  EXPECT_EQ(FindDialog("Headless"), nullptr);  // no window at all
  dlg.Show(false);
  EXPECT_FALSE(dlg.IsShown());
}

TEST_F(RealDialogs, PageLoadsNothingAndFollowsNoLink) {
  // A red picture, reachable as a local file, by a relative name, inline as data: and over
  // a loopback server: the page must show none of them.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  QImage red(40, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  const std::string file = (dir.path / "red.png").string();
  ASSERT_TRUE(red.save(QString::fromStdString(file), "PNG"));
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  red.save(&buf, "PNG");
  Listener server;
  ASSERT_GT(server.port, 0);
  const std::string html = "<p>Hello <a href=\"http://127.0.0.1:" + std::to_string(server.port) + "/\">page</a></p>" +
                           "<img src=\"http://127.0.0.1:" + std::to_string(server.port) + "/a.png\" width=40 height=40>" +
                           "<img src=\"file:///etc/passwd\" width=40 height=40>" +
                           "<img src=\"file://" + file + "\" width=40 height=40>" +
                           "<img src=\"red.png\" width=40 height=40>" +
                           "<img src=\"data:image/png;base64," + png.toBase64().toStdString() + "\">";

  // The check itself works: an ordinary browser does show the local file.
  {
    // Without this control the check for no red below would also pass if the picture were broken
    // or HasRed missed it.
    QTextBrowser plain;
    plain.resize(400, 300);
    plain.setHtml(QString::fromStdString("<img src=\"file://" + file + "\">"));
    EXPECT_TRUE(HasRed(plain.viewport()->grab().toImage()));
  }

  RichTextDialog dlg("Page", 420, 260);
  dlg.SetRichText(html);
  dlg.Show(true);
  ProcessEvents();
  QDialog* d = FindDialog("Page");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size(), QSize(420, 260));
  auto* browser = d->findChild<QTextBrowser*>();
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(browser->openLinks());
  EXPECT_FALSE(browser->openExternalLinks());
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Hello page")));
  EXPECT_FALSE(HasRed(browser->viewport()->grab().toImage()));
  EXPECT_GE(dlg.RefusedResourceRequests(), 4);  // asked for, and refused

  // Clicking the link opens nothing: the page stays as it was.
  const QUrl before = browser->source();
  int clicked = 0;
  // The signal is emitted even when links are not opened, so it proves that the click landed on
  // the link and that the page staying put is no accident.
  QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [&](const QUrl&) { ++clicked; });
  QTextCursor cur = browser->document()->find(QStringLiteral("page"));
  ASSERT_FALSE(cur.isNull());
  // find selects the word "page"; two characters past its start is the middle of the word, so the
  // point lies well inside the link.
  cur.setPosition(cur.selectionStart() + 2);
  const QPointF at = browser->cursorRect(cur).center();
  // A link is activated on release over the anchor that was pressed, so both events are needed.
  // The release reports no button as still held.
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(t, at, browser->viewport()->mapToGlobal(at), Qt::LeftButton,
                  t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(browser->viewport(), &e);
  }
  ProcessEvents(50);
  EXPECT_EQ(clicked, 1);  // the click reached the link
  EXPECT_EQ(browser->source(), before);
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Hello")));
  // Asked after the page was drawn and the link clicked, so it covers the picture and the link,
  // which point at the same server.
  EXPECT_FALSE(server.Connected());

  // A new text replaces the page.
  dlg.SetRichText("<i>second</i>");
  ProcessEvents();
  EXPECT_EQ(browser->toPlainText(), QStringLiteral("second"));
  dlg.Show(false);
  ProcessEvents();
  // The pointer is still used here, so the test relies on Show(false) hiding the window and not
  // deleting it.
  EXPECT_FALSE(d->isVisible());
}

TEST_F(RealDialogs, ModalRunAnswersTheButtonPressed) {
  struct Case {
    QDialogButtonBox::StandardButton button;  // NoButton: close the window
    bool fromWorker;
    int result;
  };
  const Case cases[] = {
      {QDialogButtonBox::Ok, false, IDOK},
      {QDialogButtonBox::Cancel, false, IDCANCEL},
      {QDialogButtonBox::NoButton, false, IDCANCEL},
      {QDialogButtonBox::Ok, true, IDOK},
  };
  for (const Case& c : cases) {
    RichTextDialog dlg("Modal");
    dlg.SetRichText("<p>Continue?</p>");
    std::function<void()> press;
    QString text;
    // RunModal blocks, so the button has to be pressed from a timer running inside its event loop.
    // The function captures itself by reference to try again every 10 ms until the dialog is up,
    // and so must be declared before it is assigned.
    press = [&] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d) {
        QTimer::singleShot(10, press);  // not up yet
        return;
      }
      if (auto* b = d->findChild<QTextBrowser*>()) text = b->toPlainText();
      if (c.button == QDialogButtonBox::NoButton) d->close();
      else d->findChild<QDialogButtonBox*>()->button(c.button)->click();
    };
    QTimer::singleShot(10, press);
    int result = 0;
    if (c.fromWorker) {
      // The window belongs to the main thread, so that thread must keep processing events while
      // the worker waits in RunModal; joining straight away would leave both waiting. The loop
      // gives up after 10 s. result needs no lock: it is written before done is set and read after
      // the join.
      std::atomic<bool> done{false};
      std::thread w([&] {
        result = dlg.RunModal();
        done = true;
      });
      auto t0 = std::chrono::steady_clock::now();
      while (!done && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) ProcessEvents(10);
      w.join();
    } else {
      result = dlg.RunModal();
    }
    EXPECT_EQ(result, c.result) << int(c.button) << " worker " << c.fromWorker;
    EXPECT_EQ(text, QStringLiteral("Continue?"));
    EXPECT_FALSE(dlg.IsShown());
  }
}

TEST_F(RealDialogs, CallsFromAnotherThreadReachTheWindowOnTheMainThread) {
  // Made on the heap because a worker deletes it further down.
  auto* dlg = new RichTextDialog("Worker");
  // The join comes before any event is processed, so both calls must return without waiting for
  // the main thread; they queue their work, and the ProcessEvents below makes the window.
  std::thread([dlg] {
    dlg->SetRichText("<p>from a worker</p>");
    dlg->Show(true);
  }).join();
  EXPECT_EQ(FindDialog("Worker"), nullptr);  // nothing made off the main thread
  ProcessEvents();
  QDialog* d = FindDialog("Worker");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QTextBrowser*>()->toPlainText(), QStringLiteral("from a worker"));
  // Turns null when the window is destroyed, so the end can be checked without touching a deleted
  // object.
  QPointer<QDialog> watch = d;
  std::thread([dlg] { delete dlg; }).join();  // the window goes on the main thread
  ProcessEvents();
  EXPECT_TRUE(watch.isNull());
}
