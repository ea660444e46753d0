#pragma once

// Fresh process state for the settings tests: a default `Settings` record, the
// four built-in parameter sets, run variables at their defaults and the settings
// subsystem's own globals emptied; standard output captured.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "Virelo/Constants.h"
#include "settings/Settings.h"
#include "settings/run_variables.h"
#include "settings/settings_check.h"
#include "settings/settings_keys.h"
#include "settings/settings_reader.h"
#include "settings/timed_interventions.h"

namespace settingstest {

// Redirects a stream (std::cout unless told otherwise) into a string for the
// lifetime of the object.
class CoutCapture {
public:
    explicit CoutCapture(std::ostream& stream = std::cout) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { stream_.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str(""); }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    std::streambuf* old_;
};

class SettingsEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRunVariables();
        resetSettingsGlobals();
        settingsRecord_ = std::make_unique<Settings>();
        setSinusRhythmConstants(endo_);
        setSinusRhythmConstants(epi_);
        setAFConstants(endoAF_);
        setAFConstants(epiAF_);
        settings = settingsRecord_.get();
        dataEndo = &endo_;
        dataEpi = &epi_;
        dataEndo_AF = &endoAF_;
        dataEpi_AF = &epiAF_;
    }
    // Start again from the defaults inside one test (table loops).
    void fresh()
    {
        TearDown();
        SetUp();
    }

    void TearDown() override
    {
        resetSettingsGlobals();
        resetRunVariables();
        settings = nullptr;
        dataEndo = dataEpi = dataEndo_AF = dataEpi_AF = nullptr;
    }

    std::unique_ptr<Settings> settingsRecord_;
    Constants endo_, epi_, endoAF_, epiAF_;
};

} // namespace settingstest

namespace settingstest {

// Element i of a list, or NaN when the list is shorter (so a failing key shows up
// as a mismatch instead of a read past the end).
template <class V> double at(const V& v, size_t i)
{
    return i < v.size() ? static_cast<double>(v[i]) : std::nan("");
}

} // namespace settingstest
