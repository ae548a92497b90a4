/* Compiled as strict C99: the public header must need nothing else. */
#include "ktpnm.h"

typedef char check_save_data_size[sizeof(SaveData) == 8 ? 1 : -1];
typedef char check_image_info_size[sizeof(ImageInfo) == 52 ? 1 : -1];
typedef char check_file_info_size[sizeof(FileInfo) == 12 ? 1 : -1];

int ktpnm_header_compiles_as_c99(void) { return KT_FILE_ID_PBM; }
