/*
 * Sets up two number boxes from the given limits and reads them back on request. The boxes are the
 * only store: edits stay in them until a caller asks limits() for a fresh copy.
 */
#include "dialogs/option_connections_page.h"

#include "dialogs/dialog_units.h"
#include "ui_option_connections_page.h"

namespace pw {

OptionConnectionsPage::OptionConnectionsPage(const ConnectionLimits& limits, QWidget* parent)
    : HelpPropertyPage(parent, tr("Connections")),
      ui_(std::make_unique<Ui::OptionConnectionsPage>()) {
  ui_->setupUi(this);
  SetHelpTopics({
      {ui_->perSite, "context.options-connections.per-site"},
      {ui_->perSiteLabel, "context.options-connections.per-site"},
      {ui_->inAll, "context.options-connections.in-all"},
      {ui_->inAllLabel, "context.options-connections.in-all"},
      {ui_->connectionsExplanation, kNoHelpTopic},
  });
  SetMinimumDialogUnits(this, 224, 196);
  SetMinimumDialogUnits(ui_->connectionsExplanation, 194, 0);
  SetMinimumDialogUnits(ui_->perSite, 40, 0);
  SetMinimumDialogUnits(ui_->inAll, 40, 0);
  // Ranges come before values, since a spin box cuts a value to the range it has at that moment.
  ui_->perSite->setRange(ConnectionLimits::kMinPerSite, ConnectionLimits::kMaxPerSite);
  ui_->inAll->setRange(ConnectionLimits::kMinInAll, ConnectionLimits::kMaxInAll);
  const ConnectionLimits shown = limits.Clamped();
  ui_->perSite->setValue(shown.per_site);
  ui_->inAll->setValue(shown.in_all);
}

// Defined here, where the Ui type is complete: unique_ptr needs the full type to delete it, and
// the header only declares it.
OptionConnectionsPage::~OptionConnectionsPage() = default;

ConnectionLimits OptionConnectionsPage::limits() const {
  ConnectionLimits limits;
  limits.per_site = ui_->perSite->value();
  limits.in_all = ui_->inAll->value();
  return limits;
}

}  // namespace pw
