// Writes the settings reference generated from the key table to standard
// output, or to the file named by the first argument (docs/settings.md).

#include <fstream>
#include <iostream>

#include "settings/settings_keys.h"

int main(int argc, char** argv)
{
    const std::string text = settingsReferenceMarkdown();
    if (argc < 2) {
        std::cout << text;
        return 0;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "settings reference: " << argv[1] << " could not be written\n";
        return 1;
    }
    return 0;
}
