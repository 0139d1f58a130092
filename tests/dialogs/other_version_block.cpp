// A version block of another program: version 2.5.7.9, German with the Windows Western
// code page, so a reader must find its strings under the table "040704E4".
extern const char kOtherVersionBlock[];
__attribute__((used, section(".pagewarden_version"))) const char kOtherVersionBlock[] =
    "\\VarFileInfo\\Translation\t0407 04E4\n"
    "\\\t2.5.7.9 2.5.7.9\n"
    "\\StringFileInfo\\040704E4\\FileDescription\tSeitenwart\n"
    "\\StringFileInfo\\040704E4\\LegalCopyright\tKein Recht vorbehalten\n"
    "\\StringFileInfo\\040904B0\\FileDescription\twrong table\n";
