#!/usr/bin/python3
"""Writes the built-in extension to media-type table of KvGetFileMimeType.

The keys and their order are fixed. Each key's type is, in this order: the
fixed rows below; Debian's /etc/mime.types; shared-mime-info's globs2 (its
first, heaviest, glob "*.ext"); else application/octet-stream.

    /usr/bin/python3 scripts/gen-mime-table.py > Components/common/uKvSysUtils_MimeTable.inc

Counts of where the types came from go to standard error.
"""
import sys

KEYS = """
    .3dm .3dmf .a .aab .aam .aas .abc .acg .afl .aif .aim .aip .ani .aos .aps .arc .arj .art .asf .asm 
    .asp .asx .avi .avs .bcpio .bin .b .bmp .boo .boz .bsh .bz2 .c .c++ .cat .cca .cco .cdf .cer .cha 
    .class .com .con .cpi .cpp .cpt .crl .crt .csh .css .cxx .dcr .deepv .def .der .dif .dir .d .doc 
    .dot .drw .dum .dvi .dwf .dwg .dxf .dxr .e .elc .env .eps .etx .evy .exe .f .f77 .f90 .fdf .fif 
    .fli .flo .flx .fmf .for .fpx .frl .fun .g .gif .gsd .gsm .gsp .gss .gta .gzi .h .hdf .hel .hgl 
    .hlb .hlp .hpg .hqx .hta .htc .htm .htmls .htt .htx .ice .ico .idc .ief .ige .igs .ima .inf .ins .i 
    .isu .ivr .ivy .jam .jav .jcm .jfi .jpe .jpg .jps .j .jut .kar .ksh .l .lam .latex .lha .lhx .lis 
    .lma .log .lsp .lst .lsx .ltx .lzh .lzx .m .m1v .m2a .m2v .m3u .man .map .mar .mbd .mc$ .mcd .mcf 
    .mcp .mht .mhtml .mid .mif .mim .mjf .mjp .mme .mod .moo .mov .movie .mp2 .mp3 .mpa .mpc .mpe .mpg 
    .mpp .mpt .mpv .mpx .mrc .mzz .nap .naplp .n .ncm .nif .nix .nsc .nvd .o .oda .omc .p .p10 .p12 
    .p7a .p7c .p7m .p7r .p7s .par .pas .pbm .pcl .pct .pcx .pdb .pdf .pfunk .pgm .pic .pkg .pko .plx 
    .pm4 .pm5 .png .pnm .pot .pov .ppa .ppm .pps .ppt .ppz .pre .prt .psd .pvu .pwz .pyc .qcp .qd3 .qif 
    .q .qtc .qti .r .ram .ras .rex .rgb .rmi .rmm .rmp .rng .rnx .rof .rpm .rtf .rtx .s .s3m .savem 
    .sbk .scm .sdm .sdp .sdr .sea .set .sgm .sha .shtml .sid .sit .skd .skm .skp .skt .smi .snd .sol 
    .spc .spl .spr .sprit .src .ssi .ssm .sst .ste .stl .stp .sv4cpio .sv4cr .svf .svr .swf .t .tal 
    .tar .tbk .tcl .tcs .tex .texinfo .tgz .tif .tsi .tsp .tsv .turbo .txt .uil .uni .unv .uri .ustar 
    .u .uue .vcd .vcs .vda .vdo .vew .viv .vmd .vmf .voc .vos .vox .vqe .vqf .vql .vrm .vrt .vsd .vst 
    .vsw .w60 .w61 .w6w .wav .wb1 .wbm .web .wiz .wk1 .wmf .wml .wmlsc .wor .w .wp5 .wp6 .wpd .wq1 .wri 
    .wrl .wrz .wsc .wsr .wtk .xbm .xdr .xgz .xif .x .xla .xlb .xlc .xld .xlk .xll .xlm .xls .xlt .xlv 
    .xlw .xml .xmz .xpi .xpm .xsr .xwd .xyz .z .zip .zoo .zsh
""".split()

# Rows whose types are fixed. Most are kept as the table always had them;
# the ones marked were wrong for attachments and carry the standard type.
FIXED = {
    ".htm": "text/html",
    ".html": "text/html",  # added: the most common name of a web page
    ".htmls": "text/html",
    ".shtml": "text/html",
    ".css": "text/css",  # was application/x-pointplus
    ".xml": "application/xml",
    ".png": "image/png",
    ".gif": "image/gif",
    ".jpg": "image/jpeg",
    ".jpe": "image/jpeg",
    ".bmp": "image/bmp",
    ".ico": "image/x-icon",
    ".tif": "image/tiff",
    ".pdf": "application/pdf",
    ".txt": "text/plain",
    ".log": "text/plain",
    ".rtf": "application/rtf",
    ".doc": "application/msword",
    ".xls": "application/excel",
    ".ppt": "application/mspowerpoint",
    ".zip": "application/x-compressed",
    ".tar": "application/x-tar",
    ".tgz": "application/gnutar",
    ".z": "application/x-compress",
    ".exe": "application/octet-stream",
    ".bin": "application/mac-binary",
    ".a": "application/octet-stream",
    ".c": "text/plain",
    ".mp3": "audio/mpeg3",
    ".wav": "audio/wav",
    ".mid": "application/x-midi",
    ".avi": "video/x-msvideo",  # was application/x-troff-msvideo
    ".mov": "video/quicktime",
    ".mpg": "video/mpeg",  # was audio/mpeg
    ".swf": "application/x-shockwave-flash",
    ".eps": "application/postscript",
    ".aif": "audio/aiff",
    ".mht": "message/rfc822",
    ".p7s": "application/pkcs7-signature",
    ".cer": "application/pkix-cert",
    ".crt": "application/pkix-cert",
    ".xyz": "chemical/x-pdb",
}

# .html follows .htm in the table.
KEYS.insert(KEYS.index(".htm") + 1, ".html")


def read_mime_types(path):
    types = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) < 2:
                continue
            for ext in line[1:]:
                types.setdefault("." + ext.lower(), line[0])
    return types


def read_globs2(path):
    types = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split(":")
            if len(parts) < 3 or not parts[2].startswith("*."):
                continue
            ext = parts[2][1:]
            if any(c in ext for c in "*?["):
                continue
            types.setdefault(ext.lower(), parts[1])
    return types


def main():
    assert len(KEYS) == len(set(KEYS)) == 385
    debian = read_mime_types("/etc/mime.types")
    shared = read_globs2("/usr/share/mime/globs2")
    counts = {"fixed": 0, "mime.types": 0, "globs2": 0, "default": 0}
    out = ["// Generated by scripts/gen-mime-table.py; do not edit.",
           "// Extension (lower case, with its dot) and media type, in table order."]
    for key in KEYS:
        if key in FIXED:
            kind, mime = "fixed", FIXED[key]
        elif key in debian:
            kind, mime = "mime.types", debian[key]
        elif key in shared:
            kind, mime = "globs2", shared[key]
        else:
            kind, mime = "default", "application/octet-stream"
        counts[kind] += 1
        out.append('{u"%s", u"%s"},' % (key, mime))
    print("\n".join(out))
    print(counts, file=sys.stderr)


main()
