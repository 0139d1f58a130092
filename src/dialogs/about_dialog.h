#pragma once

#include <memory>
#include <string>

#include <QDialog>

namespace pw {

namespace Ui {
class AboutDialog;
}

// The About box: the program's description, version and copyright from the version block
// of `executable` (placeholders "name", "version", "copyright" when it cannot be read),
// the suite line, the program's icon and the suite's logo. Closes with OK, Escape or the
// close box; saves nothing.
class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  AboutDialog(QWidget* owner, const std::string& executable);
  ~AboutDialog() override;

 private:
  const std::unique_ptr<Ui::AboutDialog> ui_;
};

}  // namespace pw
