#pragma once

#include <memory>

#include "dialogs/context_help.h"
#include "scan/connection_limits.h"

namespace pw {

namespace Ui {
class OptionConnectionsPage;
}

// The Connections page of the Options sheet: how many connections the scans open to one
// site at once, and in all. The boxes hold only values within the limits' ranges.
class OptionConnectionsPage : public HelpPropertyPage {
  Q_OBJECT

 public:
  explicit OptionConnectionsPage(const ConnectionLimits& limits, QWidget* parent = nullptr);
  ~OptionConnectionsPage() override;

  // The values as the page shows them now.
  ConnectionLimits limits() const;

 private:
  const std::unique_ptr<Ui::OptionConnectionsPage> ui_;
};

}  // namespace pw
