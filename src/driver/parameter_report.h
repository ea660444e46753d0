#pragma once

// Prints the framed report of the run's parameters before the simulation starts.
void printParameterReport();
