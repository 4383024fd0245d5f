// The functions the module imports from "tarnwick" (binding.cc), named to
// the linker so that any other undefined symbol fails the link. The package
// supplies them when it instantiates the module (package/tarnwick.js);
// these bodies are never used.
mergeInto(LibraryManager.library, {
  input: function () {},
  output: function () {},
  gap: function () {},
  belowTarget: function () {},
});
