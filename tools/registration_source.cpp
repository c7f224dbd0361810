// Writes the library's registration, from the class table, in the forms the Windows release
// needs (frame/RegistrationSource.h):
//   varnok_registration_source wix --arch x86|amd64 --dll FORMATTED --dir FORMATTED [--id-prefix P] [-o FILE]
//   varnok_registration_source reg --arch x86|amd64 --dll PATH --dir PATH [--root ROOT] [-o FILE]
//   varnok_registration_source manifest --arch x86|amd64 --version VERSION [-o FILE]
//   varnok_registration_source app-manifest [--arch x86|amd64|*] --version VERSION [-o FILE]
// Without -o the text goes to standard output. Run by the Windows build and the release; the files
// are never edited by hand.
#include <CLI/CLI.hpp>

#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "frame/RegistrationSource.h"

namespace {

using varnok::frame::LibraryPlacement;

struct Options {
  std::string architecture;
  std::string file;
  std::string directory;
  std::string idPrefix;
  std::string root = "HKEY_CLASSES_ROOT";
  std::string version;
  std::string output;
};

int emit(const std::string& text, const std::string& output) {
  if (output.empty()) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(output, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << output << "\n";
    return 1;
  }
  return 0;
}

LibraryPlacement placementOf(const Options& options) {
  return {options.file, options.directory, varnok::frame::typeLibraryPlatform(options.architecture)};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes varnok.dll's registration from the class table"};
  app.require_subcommand(1);
  Options options;
  std::function<std::string()> write;

  auto addOutput = [&](CLI::App* command) {
    command->add_option("-o,--output", options.output, "the file to write (standard output by default)");
  };
  auto addPlacement = [&](CLI::App* command, const char* what) {
    command->add_option("--arch", options.architecture, "x86 or amd64")->required();
    command->add_option("--dll", options.file, std::string("the DLL's file, ") + what)->required();
    command->add_option("--dir", options.directory, std::string("the DLL's folder, ") + what)->required();
    addOutput(command);
  };

  CLI::App* wix = app.add_subcommand("wix", "WiX include of RegistryValue elements for one registry view");
  addPlacement(wix, "as a WiX formatted string ([#file_id])");
  wix->add_option("--id-prefix", options.idPrefix, "prefix of the elements' Ids (default varnok_reg_<arch>_)");
  wix->callback([&] {
    write = [&] {
      const std::string prefix = options.idPrefix.empty() ? "varnok_reg_" + options.architecture + "_" : options.idPrefix;
      return varnok::frame::wixInclude(placementOf(options), prefix);
    };
  });

  CLI::App* reg = app.add_subcommand("reg", "the entries in the registry editor's export format");
  addPlacement(reg, "as registered");
  reg->add_option("--root", options.root, "the root key the entries lie below")->capture_default_str();
  reg->callback([&] { write = [&] { return varnok::frame::registryListing(placementOf(options), options.root); }; });

  CLI::App* manifest = app.add_subcommand("manifest", "varnok.dll's assembly manifest");
  manifest->add_option("--arch", options.architecture, "x86 or amd64")->required();
  manifest->add_option("--version", options.version, "the project version")->required();
  addOutput(manifest);
  manifest->callback(
      [&] { write = [&] { return varnok::frame::assemblyManifest(options.architecture, options.version); }; });

  CLI::App* appManifest = app.add_subcommand("app-manifest", "a sample application manifest naming varnok");
  options.architecture = "*";
  appManifest->add_option("--arch", options.architecture, "x86, amd64 or * (the process's own)")
      ->capture_default_str();
  appManifest->add_option("--version", options.version, "the project version")->required();
  addOutput(appManifest);
  appManifest->callback(
      [&] { write = [&] { return varnok::frame::applicationManifest(options.architecture, options.version); }; });

  CLI11_PARSE(app, argc, argv);
  try {
    return emit(write(), options.output);
  } catch (const std::exception& error) {
    std::cerr << "varnok_registration_source: " << error.what() << "\n";
    return 2;
  }
}
