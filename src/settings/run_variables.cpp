/*
 * Defines the process-wide run state and two levels of reset. assignRunVariableDefaults restores
 * the scalar defaults but keeps the cycle-length lists, their counts and texts, x0filename and
 * loadX0; resetRunVariables calls it and then empties those too. Neither touches runStrandSims or
 * the settings and parameter pointers, which keep their values across both.
 */
#include "settings/run_variables.h"

bool runStrandSims = false;
Settings* settings = nullptr;
Constants* dataEndo = nullptr;
Constants* dataEpi = nullptr;
Constants* dataEndo_AF = nullptr;
Constants* dataEpi_AF = nullptr;

int tissueSizeX = 1, tissueSizeY = 1;
int tissueOutputResolution = 1;
bool hideOutput = false;
bool outputBinaryData = false;
int levelOfElectroDetail = 2;
int levelOfSignalingDetail = 1;
int cellType = 2;

std::vector<double> bcls;
int nrOfBCLs = 0;
std::string bclsString;
std::vector<double> bcl_s2s;
int nrOfS2BCLs = 0;
std::string bcl2sString;
int numS2s = 0;

double ft = 750000.0;
double startsave = 740000.0;
double skip = 0.5;
int update = 7500000;
double dt = 0.005;

std::string x0filename;
bool loadX0 = false, updateX0 = false;

bool outputAPD = false, outputCai = false, outputIKs = false, outputIKr = false, outputICaL = false,
     outputEndoMidEpi = false;

// Repeats the initialisers above, so a changed default must be changed in both places.
void assignRunVariableDefaults()
{
    tissueSizeX = 1;
    tissueSizeY = 1;
    tissueOutputResolution = 1;
    hideOutput = false;
    outputBinaryData = false;
    levelOfElectroDetail = 2;
    levelOfSignalingDetail = 1;
    cellType = 2;
    numS2s = 0;
    ft = 750000.0;
    startsave = 740000.0;
    skip = 0.5;
    update = 7500000;
    dt = 0.005;
    updateX0 = false;
    outputAPD = outputCai = outputIKs = outputIKr = outputICaL = outputEndoMidEpi = false;
}

void resetRunVariables()
{
    assignRunVariableDefaults();
    bcls.clear();
    // Each count is zeroed with its list, so it cannot exceed the entries left.
    nrOfBCLs = 0;
    bclsString.clear();
    bcl_s2s.clear();
    nrOfS2BCLs = 0;
    bcl2sString.clear();
    numS2s = 0;
    x0filename.clear();
    loadX0 = false;
}
