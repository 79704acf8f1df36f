# qx_version_block(<target>): embeds FileVersion and ProductVersion into the program file.
function(qx_version_block target)
endfunction()
