// ruvane: the desktop program.
#include "main/app_main.hpp"

int main() { ruvane::startup::app_main(); }
