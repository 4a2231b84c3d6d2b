// VESKA entry point: the control input on standard input, the listing on standard output.
#include "app/driver.hpp"

int main() { return veska::run_main(); }
