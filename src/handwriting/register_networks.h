// Puts the four network loads into the recognition run's services.
#pragma once

namespace pw {

void registerNetworks();

}  // namespace pw
