#include "program/assembly.hpp"
#include "program/startup.hpp"

int main(int argc, char** argv) { quorvane::run_program(quorvane::program_arguments(argc, argv)); }
