/*
 * Holds the browser page of the Options sheet and the function that runs the whole sheet. The page
 * keeps its state in values_: ExchangeOut reads the widgets into it, and ExchangeIn writes it back
 * and enables the path controls to suit the mode, so a change goes out first and then in.
 * ShowOptions fills three pages from the document's settings and writes their values back only
 * after OK.
 */
#include "dialogs/option_browser_page.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

#include "dialogs/dialog_units.h"
#include "dialogs/dialogs.h"
#include "dialogs/option_connections_page.h"
#include "dialogs/option_history_page.h"
#include "dialogs/text_bytes.h"
#include "document/history_settings.h"
#include "document/page_list.h"
#include "platform/busy_indicator.h"
#include "ui_option_browser_page.h"

namespace pw {
namespace {

enum : int { kLaunchProgramId = 0, kLaunchUrlId = 1 };

// Programs carry no name ending here: the Browse dialog lists the folders and the files
// the user may run.
class ExecutableFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Without a file system model there is nothing to judge a row by, so it passes.
    if (files == nullptr) return true;
    const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
    // Folders have to pass whatever they hold, since the proxy hides everything below a row that
    // it rejects.
    return info.isDir() || (info.isFile() && info.isExecutable());
  }
};

}  // namespace

OptionBrowserPage::OptionBrowserPage(const BrowserSettingsValues& values, QWidget* parent)
    : HelpPropertyPage(parent, tr("Browser")),
      ui_(std::make_unique<Ui::OptionBrowserPage>()),
      modes_(new QButtonGroup(this)),
      values_(values),
      original_path_(values.browser_path) {
  ui_->setupUi(this);
  SetHelpTopics({
      {ui_->launchUrl, "context.options-browser.launch-url"},
      {ui_->launchProgram, "context.options-browser.launch-program"},
      {ui_->path, "context.options-browser.path"},
      {ui_->browse, "context.options-browser.browse"},
      {ui_->pathLabel, "context.options-browser.path-label"},
      {ui_->explanation, kNoHelpTopic},
      {ui_->program, kNoHelpTopic},
  });
  SetMinimumDialogUnits(this, 224, 196);
  SetMinimumDialogUnits(ui_->explanation, 194, 0);
  SetMinimumDialogUnits(ui_->path, 135, 0);
  SetMinimumDialogUnits(ui_->browse, 41, 14);
  // The two modes sit in different frames, so a group keeps them exclusive.
  modes_->addButton(ui_->launchUrl, kLaunchUrlId);
  modes_->addButton(ui_->launchProgram, kLaunchProgramId);
  // idClicked follows a click and not setChecked, so the setChecked in ExchangeIn does not set
  // this off again.
  connect(modes_, &QButtonGroup::idClicked, this, [this] {
    ExchangeOut();
    ExchangeIn();
  });
  connect(ui_->browse, &QPushButton::clicked, this, &OptionBrowserPage::Browse);
  ExchangeIn();
}

OptionBrowserPage::~OptionBrowserPage() = default;

BrowserSettingsValues OptionBrowserPage::values() const {
  BrowserSettingsValues shown;
  // A path on disk is bytes and need not be valid UTF-8, so the bytes that the page began with go
  // along with the shown text.
  shown.browser_path = BytesFromText(ui_->path->text(), original_path_);
  shown.launch_url = ui_->launchUrl->isChecked();
  return shown;
}

void OptionBrowserPage::ExchangeOut() { values_ = values(); }

void OptionBrowserPage::ExchangeIn() {
  // setText moves the cursor to the end and clears the undo history, so a path that already shows
  // is left alone.
  if (ui_->path->text() != TextFromBytes(values_.browser_path)) {
    ui_->path->setText(TextFromBytes(values_.browser_path));
  }
  (values_.launch_url ? ui_->launchUrl : ui_->launchProgram)->setChecked(true);
  ui_->path->setEnabled(!values_.launch_url);
  ui_->browse->setEnabled(!values_.launch_url);
}

void OptionBrowserPage::Browse() {
  // ExchangeIn at the end writes all of values_ to the widgets, so it must first hold the mode
  // they show now.
  ExchangeOut();
  QFileDialog dialog(this, tr("Open"), QStringLiteral("/usr/bin"));
  // The Qt dialog, since only it can filter by the permission to run a file.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(tr("Executables (*)"));
  dialog.setProxyModel(new ExecutableFilter(&dialog));
  // The tree view whose columns this sets is part of Qt's own dialog, so the native one has to be
  // switched off before.
  SizeFileDialog(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // Stored absolute, so that it does not depend on the working directory, and in the file system's
  // encoding, as the setting is kept in bytes.
  values_.browser_path =
      QFile::encodeName(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath()).toStdString();
  ExchangeIn();
}

bool ShowOptions(PageList& document, QWidget* owner, history::VersionStore* store) {
  HelpPropertySheet sheet(HelpPropertySheet::tr("Options"), owner, 0);
  BrowserSettingsValues values;
  document.browser_settings().StoreInto(&values);
  auto* page = new OptionBrowserPage(values);
  sheet.AddPage(page);
  auto* history_page =
      new OptionHistoryPage(ReadHistoryLimits(document.settings()), store, document.prompt());
  sheet.AddPage(history_page);
  auto* connections = new OptionConnectionsPage(ConnectionLimits::Read(document.settings()));
  sheet.AddPage(connections);
  if (sheet.exec() != QDialog::Accepted) return false;
  document.browser_settings().LoadFrom(page->values());
  document.browser_settings().Save();
  // Taken once, so that the settings and the open store get the same limits.
  const history::Limits limits = history_page->limits();
  WriteHistoryLimits(document.settings(), limits);
  // The store the page has by now: the history may have come while the sheet was open,
  // after it read the limits in the settings.
  if (history::VersionStore* now = history_page->store(); now != nullptr) {
    platform::BusyScope busy;  // lower limits forget versions now
    now->SetLimits(limits);
  }
  connections->limits().Write(document.settings());
  // Nothing is compared with the old values, so OK marks the document even when the user changed
  // nothing.
  document.SetModifiedFlag();
  return true;
}

}  // namespace pw
