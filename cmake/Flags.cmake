add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(MV_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 raises false positives on std::variant, std::optional and std::string at -O2 and above.
  add_compile_options(-Wno-maybe-uninitialized -Wno-dangling-reference -Wno-restrict)
endif()
if(MV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # A message send calls the method's function through a pointer of the caller's
    # own types (an object as its class's pointer, not id), as objc_msgSend does;
    # clang's function-type check would refuse every such send.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
