# orvidane_read_layers(<layers.txt>): sets ORVIDANE_LAYERS (lowest first) and, for each layer,
# ORVIDANE_LAYER_USES_<layer> (the lower layers it may use). Read by the build and by the layering test.
macro(orvidane_read_layers file)
  file(STRINGS "${file}" orvidane_layer_lines REGEX "^[a-z]+:")
  set(ORVIDANE_LAYERS "")
  foreach(orvidane_line IN LISTS orvidane_layer_lines)
    string(REGEX MATCH "^[a-z]+" orvidane_layer "${orvidane_line}")
    string(REGEX REPLACE "^[a-z]+:[ ]*" "" orvidane_uses "${orvidane_line}")
    separate_arguments(orvidane_uses)
    list(APPEND ORVIDANE_LAYERS ${orvidane_layer})
    set(ORVIDANE_LAYER_USES_${orvidane_layer} ${orvidane_uses})
  endforeach()
endmacro()
