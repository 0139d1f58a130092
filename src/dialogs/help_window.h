#pragma once

#include <memory>

#include <QMainWindow>
#include <QTextBrowser>
#include <QUrl>

class QHelpEngine;

namespace pw {

namespace Ui {
class HelpWindow;
}

// Shows the help collection's pages; addresses outside it (a web page) go to the desktop's
// browser. The engine must outlive the browser.
class HelpBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  explicit HelpBrowser(QWidget* parent = nullptr);
  void SetEngine(QHelpEngine* engine) { engine_ = engine; }
  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

 private:
  QHelpEngine* engine_ = nullptr;
};

// The help window: contents, index and full-text search beside the topic, with Back,
// Forward and Contents. A window of its own, without an owner, so a modal dialog does
// not block it. `engine` may be null (no help could be set up): the window then says so.
// UI thread; the engine must outlive the window.
class HelpWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit HelpWindow(QHelpEngine* engine);
  ~HelpWindow() override;

  // Shows the window in front with `topic`; the contents' first page when it is empty.
  // The first time, the window opens beside `owner`.
  void ShowTopic(QWidget* owner, const QUrl& topic);
  HelpBrowser* browser() const;

 private:
  void Search();

  const std::unique_ptr<Ui::HelpWindow> ui_;
  QHelpEngine* engine_;
  QUrl home_;
  bool placed_ = false;
};

}  // namespace pw
