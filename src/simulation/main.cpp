#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "usage: " << argv[0] << " input_file(wherever it is located) num_threads cuda_devices\n";
    std::cout << "examp: " << argv[0] << " deck.txt 4 0,1\n";
    return 1;
  }
  return 0;
}
