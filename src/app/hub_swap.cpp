#include "app/app_delegate.h"

// A LAN rebind, a restore and a demo switch stop the hub themselves and start it again with
// other settings; these steps frame that swap.

void AppDelegate::beginHubSwap(const std::string& status) {
    switching = true;
    generation += 1; // answers of the old hub are dropped from here on
    ready = false;
    statusLine.title = status;
    restartItem.hidden = true;
    itemsChanged();
}

void AppDelegate::endHubSwap() {
    switching = false;
}

void AppDelegate::startSwappedHub() {
    restarts = RestartPolicy();
    startHub(false);
}

void AppDelegate::setDemo(bool on) {
    demo = on;
}

void AppDelegate::forgetHubReports() {
    lan_.resetLANState();
    lan_.refreshLANItems();
}
