#include "driver/run_sequence.h"

#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "Profiler/Profiler.h"
#include "Virelo/Virelo.h"
#include "driver/cycle_run.h"
#include "driver/parameter_report.h"
#include "driver/run_variables.h"
#include "driver/stop_request.h"
#include "settings/settings_check.h"
#include "settings/settings_reader.h"

int singlecellsims(int argc, char** argv)
{
    Profiler::init();
    assignRunVariableDefaults();

    // Created once per run and kept until the process ends.
    settings = new Settings();
    dataEndo = new Constants();
    dataEpi = new Constants();
    dataEndo_AF = new Constants();
    dataEpi_AF = new Constants();
    setSinusRhythmConstants(*dataEndo);
    setSinusRhythmConstants(*dataEpi);
    setAFConstants(*dataEndo_AF);
    setAFConstants(*dataEpi_AF);

    parseSettingsFile(argc, argv, std::string(argv[1]));

    // Settings that the run would trip over hours later (missing list entries,
    // a zero cycle length, a geometry without domains, ...) stop it here.
    const std::vector<std::string> errors = checkSettings(runStrandSims);
    if (!errors.empty()) {
        for (const std::string& e : errors) std::cout << e << std::endl;
        return 2;
    }

    dt = settings->DT_MIN;
    if (bcl2sString.empty()) {
        numS2s = 0;
        bcl_s2s.assign(nrOfBCLs, 0.0);
    }

    // A single-cell run simulates exactly one cell, whatever a strand-size key says.
    const int nCells = runStrandSims ? settings->StrandLength : 1;
    static std::vector<Virelo> cells; // lives until the process ends
    cells = std::vector<Virelo>(nCells);
    // With "RandomSeed" every cell's generator is reseeded from the seed and its
    // index alone, so the streams do not depend on construction or update order.
    if (settings->RandomSeedGiven)
        for (int k = 0; k < nCells; ++k) cells[k].seedForRun(settings->RandomSeed, k);

    if (!hideOutput) printParameterReport();

    const std::clock_t start = std::clock();
    // Files are written from here on: a stop signal now lets the step in
    // progress finish and closes the run like its normal end.
    installStopHandlers();
    const int status = runAllCycleLengths(cells, std::string(argv[2]));
    if (status != 0) return status;
    const std::clock_t end = std::clock();

    if (!hideOutput) {
        // The clock counts in CLOCKS_PER_SEC ticks; the line reports whole seconds
        // as the difference of the two readings truncated to seconds.
        const long startMs = static_cast<long>(start / (CLOCKS_PER_SEC / 1000));
        const long endMs = static_cast<long>(end / (CLOCKS_PER_SEC / 1000));
        std::cout << "Computations took " << (endMs / 1000 - startMs / 1000) << " seconds" << std::endl;
    }
    std::cout << std::endl;
    Profiler::log(0);
    return 0;
}
