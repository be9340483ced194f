#pragma once

#include "features/updates/update_engine.h"

#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

class QProgressDialog;

// The update dialogs the engine shows for checks the user started. Main thread only; every
// call returns at once and answers arrive later.
class UpdateUI {
  public:
    enum class Choice { install, later };
    virtual ~UpdateUI() = default;
    virtual void showUpToDate(const std::string& runningVersion) = 0;
    virtual void showUpdateAvailable(const UpdateItem& item, const std::string& runningVersion,
                                     std::function<void(Choice)> answer) = 0;
    // Opens the progress window on the first call; total is 0 while unknown.
    virtual void showProgress(const std::string& displayVersion, int64_t received,
                              int64_t total) = 0;
    virtual void hideProgress() = 0;
    virtual void showError(const std::string& message) = 0;
};

// The dialogs as Qt message boxes and a progress window.
class QtUpdateUI final : public UpdateUI {
  public:
    QtUpdateUI() = default;
    ~QtUpdateUI() override;
    void showUpToDate(const std::string& runningVersion) override;
    void showUpdateAvailable(const UpdateItem& item, const std::string& runningVersion,
                             std::function<void(Choice)> answer) override;
    void showProgress(const std::string& displayVersion, int64_t received, int64_t total) override;
    void hideProgress() override;
    void showError(const std::string& message) override;

  private:
    QPointer<QProgressDialog> progress_;
};

// With nobody at the screen: what would be shown is logged as "alert: …", and an offer is
// answered Later at once, so nothing waits for a click.
class UnattendedUpdateUI final : public UpdateUI {
  public:
    void showUpToDate(const std::string& runningVersion) override;
    void showUpdateAvailable(const UpdateItem& item, const std::string& runningVersion,
                             std::function<void(Choice)> answer) override;
    void showProgress(const std::string&, int64_t, int64_t) override {}
    void hideProgress() override {}
    void showError(const std::string& message) override;
};
