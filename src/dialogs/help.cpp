#include "dialogs/help.h"

#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHelpContentModel>
#include <QHelpEngine>
#include <QHelpIndexModel>
#include <QHelpLink>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "dialogs/help_window.h"

namespace pw {
namespace {

constexpr const char* kCollectionName = "pagewarden.qhc";
constexpr const char* kDocumentationName = "pagewarden.qch";
// The contents and index of the program's few topics take milliseconds to build.
constexpr int kBuildWaitMs = 5000;

// Writes the compiled-in file to `folder` unless it holds the same bytes already.
bool CopyOut(const QString& folder, const char* name) {
  QFile resource(QStringLiteral(":/help/") + QLatin1String(name));
  if (!resource.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = resource.readAll();
  const QString path = folder + QLatin1Char('/') + QLatin1String(name);
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() &&
      existing.readAll() == bytes) {
    return true;
  }
  existing.close();
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(bytes);
  return out.commit();
}

class HelpCollection {
 public:
  HelpCollection() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!folder.isEmpty()) folder += QStringLiteral("/pagewarden/help");
    if (!Open(folder)) {
      temporary_ = std::make_unique<QTemporaryDir>();
      if (!temporary_->isValid() || !Open(temporary_->path())) engine_.reset();
    }
  }
  // Qt Help builds the contents and the index on threads of its own that read the engine,
  // and destroying the engine does not wait for them.
  ~HelpCollection() {
    if (!engine_) return;
    const auto building = [this] {
      return engine_->contentModel()->isCreatingContents() ||
             engine_->indexModel()->isCreatingIndex();
    };
    for (QDeadlineTimer deadline(kBuildWaitMs); building() && !deadline.hasExpired();) {
      QThread::msleep(1);
    }
    // Rather kept than pulled from under a thread still at work.
    if (building()) static_cast<void>(engine_.release());
  }
  QHelpEngine* engine() const { return engine_.get(); }

 private:
  bool Open(const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!CopyOut(folder, kDocumentationName) || !CopyOut(folder, kCollectionName)) return false;
    engine_ =
        std::make_unique<QHelpEngine>(folder + QLatin1Char('/') + QLatin1String(kCollectionName));
    // The collection is the program's: nothing the user does is written into it.
    engine_->setReadOnly(true);
    engine_->setUsesFilterEngine(true);
    return engine_->setupData() && !engine_->registeredDocumentations().isEmpty();
  }

  std::unique_ptr<QTemporaryDir> temporary_;
  std::unique_ptr<QHelpEngine> engine_;
};

// The collection and the window live until the application object goes; they are
// destroyed at its start, while the widgets and the database driver they use still work.
struct HelpState {
  HelpCollection collection;
  std::unique_ptr<HelpWindow> window;
};
HelpState* state = nullptr;

HelpState& State() {
  if (state == nullptr) {
    state = new HelpState;
    qAddPostRoutine(CloseHelp);
  }
  return *state;
}

HelpCollection& Collection() { return State().collection; }

HelpWindow& Window() {
  std::unique_ptr<HelpWindow>& window = State().window;
  if (!window) window = std::make_unique<HelpWindow>(HelpEngine());
  return *window;
}

}  // namespace

QHelpEngine* HelpEngine() { return Collection().engine(); }

QUrl HelpTopicUrl(const QString& id) {
  QHelpEngine* engine = HelpEngine();
  if (engine == nullptr) return {};
  const QList<QHelpLink> links = engine->documentsForIdentifier(id);
  return links.isEmpty() ? QUrl() : links.first().url;
}

QString HelpTopicText(const QString& id) {
  const QUrl url = HelpTopicUrl(id);
  if (url.isEmpty()) return {};
  const QString page = QString::fromUtf8(HelpEngine()->fileData(url));
  static const QRegularExpression kBody(
      QStringLiteral("<body[^>]*>(.*)</body>"),
      QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch body = kBody.match(page);
  QString text = body.hasMatch() ? body.captured(1) : page;
  // A pop-up is small: the heading in bold at the size of the text, no links to follow.
  static const QRegularExpression kHeading(QStringLiteral("<h1[^>]*>(.*?)</h1>"),
                                           QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression kLink(QStringLiteral("</?a\\b[^>]*>"));
  text.replace(kHeading, QStringLiteral("<p><b>\\1</b></p>"));
  text.remove(kLink);
  return text.trimmed();
}

void ShowHelpContents(QWidget* owner) {
  Window().ShowTopic(owner, HelpTopicUrl(QStringLiteral("topic.contents")));
}

void ShowHelpTopic(QWidget* owner, const QString& id) {
  const QUrl url = HelpTopicUrl(id);
  Window().ShowTopic(owner, url.isEmpty() ? HelpTopicUrl(QStringLiteral("topic.contents")) : url);
}

void ShowUsingHelp(QWidget* owner) { ShowHelpTopic(owner, QStringLiteral("topic.using-help")); }

void CloseHelp() {
  qRemovePostRoutine(CloseHelp);
  delete state;
  state = nullptr;
}

}  // namespace pw
