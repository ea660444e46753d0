#pragma once

#include <string>
#include <vector>

struct Settings;
struct Constants;

// Process-wide run variables.  The driver assigns their defaults at the start of
// a run (assignRunVariableDefaults); the settings file may then overwrite them.
extern bool runStrandSims;      // false: single cell; true: strand or sheet
extern Settings* settings;
extern Constants* dataEndo;
extern Constants* dataEpi;
extern Constants* dataEndo_AF;
extern Constants* dataEpi_AF;

extern int tissueSizeX, tissueSizeY;  // cells along / across the strand
extern int tissueOutputResolution;    // write every n-th cell in both directions
extern bool hideOutput;
extern bool outputBinaryData;
extern int levelOfElectroDetail;
extern int levelOfSignalingDetail;
extern int cellType;                  // 1 endo, 2 epi, 3 endo AF, 4 epi AF

extern std::vector<double> bcls;      // cycle lengths (ms), one complete run each
extern int nrOfBCLs;
extern std::string bclsString;   // the "BCL" value as written
extern std::vector<double> bcl_s2s;   // S2 cycle length per entry of bcls
extern int nrOfS2BCLs;
extern std::string bcl2sString;
extern int numS2s;

extern double ft;          // end of the S1 phase (ms)
extern double startsave;   // time from which time courses are written (ms)
extern double skip;        // minimum time between two written rows (ms)
extern int update;         // progress message every `update` steps
extern double dt;          // current time step (ms)

extern std::string x0filename;
extern bool loadX0, updateX0;

extern bool outputAPD, outputCai, outputIKs, outputIKr, outputICaL, outputEndoMidEpi;

inline int Cell_ij_To_Index(int i, int j) { return i + j * tissueSizeX; }

// Defaults of the run variables that the driver assigns (the rest start zero).
void assignRunVariableDefaults();

// The defaults above, and the variables that start zero emptied again, as in a
// fresh process: for code that reads several settings files in one process.
void resetRunVariables();
