#pragma once

#include <iosfwd>
#include <string>

// Prints the framed report of the run's parameters (after the settings file
// has been applied, before the first cycle length's run).  Values of the cell
// block come from the epicardial sinus-rhythm set.  In strand mode the strand
// block lies between the general and the cell block.
void printParameterReport();
void printParameterReport(std::ostream& out);

// A text of `width` characters between "==" and "==" with `text` centred.
std::string framedLine(const std::string& text, int width = 46);
