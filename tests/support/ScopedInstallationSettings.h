#pragma once

#include <nuv/InstallationSettings.h>

#include <functional>

namespace nuv::test {

// The installation settings of this process changed for a test and put back as they were when
// the scope ends, however the test ends: a failed assertion or an exception leaves the next test
// the settings it expects. As a fixture member it comes first, so that the components the
// fixture builds see the changed settings and are gone before the old ones return.
class ScopedInstallationSettings {
public:
    using Change = std::function<void(nuv::InstallationSettings&)>;

    explicit ScopedInstallationSettings(const Change& change) { set(change); }
    ~ScopedInstallationSettings() { nuv::setInstallationSettings(m_saved); }
    ScopedInstallationSettings(const ScopedInstallationSettings&) = delete;
    ScopedInstallationSettings& operator=(const ScopedInstallationSettings&) = delete;

    // Changes the settings in force further; the scope still restores those it found.
    void set(const Change& change) {
        nuv::InstallationSettings settings = nuv::installationSettings();
        change(settings);
        nuv::setInstallationSettings(settings);
    }

private:
    const nuv::InstallationSettings m_saved = nuv::installationSettings();
};

}  // namespace nuv::test
