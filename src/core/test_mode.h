#pragma once

// True exactly when OARLY_APP_TEST is "1"; computed once and never changes.
bool appTestMode();
