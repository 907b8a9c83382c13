# Warnings for our own targets only; third-party headers come in as SYSTEM includes.
function(tk_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(TK_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
