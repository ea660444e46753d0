#include "driver/cycle_run.h"

#include <cmath>
#include <iostream>

#include "Virelo/Virelo.h"
#include "driver/run_variables.h"

namespace {

Constants* parameterSetFor(int cellIndex)
{
    if (!runStrandSims) {
        switch (cellType) {
        case 1: return dataEndo;
        case 2: return dataEpi;
        case 3: return dataEndo_AF;
        default: return dataEpi_AF;
        }
    }
    const bool endo = cellIndex < settings->DivisionEndoMid;
    if (cellType >= 3) return endo ? dataEndo_AF : dataEpi_AF;
    return endo ? dataEndo : dataEpi;
}

} // namespace

int runAllCycleLengths(std::vector<Virelo>& cells)
{
    for (int i = 0; i < nrOfBCLs; ++i) {
        for (std::size_t k = 0; k < cells.size(); ++k) cells[k].init(parameterSetFor(static_cast<int>(k)), settings);
        settings->currentBCL = bcls[i];
        if (!hideOutput) std::cout << "Current cycle length = " << settings->currentBCL << std::endl;
        dt = settings->DT_MIN;
    }
    return 0;
}
