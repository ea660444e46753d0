#include "driver/parameter_report.h"

void printParameterReport()
{
}
