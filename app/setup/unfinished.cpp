#include "setup/unfinished.h"

#include "platform/qt_text.h"

#include <QCoreApplication>

namespace fd::setup {

PutBack putBackUnfinished(const InitPlan& plan, SecretStore& secrets) noexcept {
    PutBack result;
    // In the order the run made its changes, so that they are put back last first.
    Steps steps;
    try {
        if (plan.createsDatabase) {
            steps.push_back(FoldersStep::madeBefore(plan.databaseFolders));
            steps.push_back(DatabaseStep::madeBefore(plan));
        }
        steps.push_back(
            std::make_unique<SettingsFileStep>(plan.settingsFile, plan.settingsBefore, nullptr));
        for (const QString& name : plan.secretsAbsentBefore) {
            steps.push_back(SecretStep::absentBefore(secrets, qtToUtf8(name)));
        }
        result = putBackSteps(steps);
        // The plan's file goes only once all it names is put back: else the next run tries
        // again.
        if (result.left.empty()) {
            Steps file;
            file.push_back(FoldersStep::madeBefore(plan.settingsFolders));
            file.push_back(PlanStep::madeBefore(plan));
            if (!putBackSteps(file).left.empty()) {
                result.left.push_back(
                    qtToUtf8(QCoreApplication::translate("fd::setup", "the file %1")
                                 .arg(unfinishedSetupPath())));
            }
        }
    } catch (...) {
        result.left.push_back("..."); // out of memory: nothing more can be told
    }
    return result;
}

} // namespace fd::setup
