/* Stands in for the vendor's SumatraPDF.exe, which is not ours to ship in tests. */
int main(void) { return 0; }
