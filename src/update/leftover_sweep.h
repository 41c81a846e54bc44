#pragma once
// What a complete run clears away of what earlier runs of the product left on
// the medium: the partial file of a file that a record now revokes or
// deletes, and the temporaries of chart reductions cut short beside the
// product's charts. A partial file of a listed file stays for the run that
// resumes it, and nothing that no record explains is ever removed: a user's
// own ".part" file and another product's partial download stay where they are.

#include <string>
#include <vector>

#include "update/dlitem.h"
#include "update/update_plan.h"

class CDeviceRoot;

// Removes those leftovers through `root`; the number removed.
int SweepOwnLeftovers(const CDeviceRoot& root, const std::vector<DLITEM>& items,
                      const CUpdatePlan& plan);
