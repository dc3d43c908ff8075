// The smallest C++ program built like the others, linked with the same
// standard library: the comparison script takes its peak resident size as
// the floor against which the programs' memory is measured.
int main() { return 0; }
