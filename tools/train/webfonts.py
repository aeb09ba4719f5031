"""Hand-like faces of the npm registry's font packages (@fontsource: the faces of an open font
library, each under the SIL Open Font License or the Apache License 2.0), for the word network's
training only.

Each package is fetched once into the work folder with `npm pack` at a fixed version, checked by
its SHA-1, and its Latin face (WOFF) is rewritten as a plain TrueType file that the drawing code
loads like any Debian font. Nothing of them is committed.

The faces were picked by eye from the library's handwriting and script faces: formal and
everyday joined scripts, school cursive models of many countries, and printed hands. Left out:
faces with guide lines drawn in, faces of capitals only, a face that mixes capitals into its small
letters, a face Debian also gives, and the flourished faces even a careful reader cannot read.
"""
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import tempfile

SCOPE = "@fontsource/"
# package -> (version, SHA-1 of its tarball)
PACKAGES = {
    "alex-brush": ("5.3.0", "12b5147208b5033250f728675d3e0fe8e49a6bb5"),
    "allison": ("5.3.0", "a4a86b6ca305ee296b0a361fdab56b7344648623"),
    "allura": ("5.3.0", "219eb9cbd0647b207175ab5f5b43f9f239e12d80"),
    "annie-use-your-telescope": ("5.3.0", "62989684f7ae30cfcc50d070c48a2d6d20c7fcc1"),
    "architects-daughter": ("5.3.0", "99c0ac93b38d98a0f816e9c332686ad43729d90f"),
    "arizonia": ("5.3.0", "33ec491a90770016d29f4a42f8408404de2e5c83"),
    "bad-script": ("5.3.0", "79972990fd83a9a5bb421233099955de59e73665"),
    "birthstone": ("5.3.0", "13ed53d6d69872c46f46e9506792fcbf0d54962c"),
    "calligraffitti": ("5.3.0", "98436d477770f2f4cd991b3aad5f6d6a89398d63"),
    "carattere": ("5.2.8", "cd327f4240452e88275fbd2924320af1d204c5f4"),
    "caveat": ("5.3.0", "b44c8fe760f6a1af6979e1b8e323d8e788253a31"),
    "caveat-brush": ("5.3.0", "99ee30f3289579961ec7242c1ff7d3fb090390de"),
    "cedarville-cursive": ("5.3.0", "bd547540a126e3730acd0ebd5b81d9693d41014a"),
    "charm": ("5.2.7", "1aa9a508f7460d16aeb26dcb787b41d17cdd3f96"),
    "clicker-script": ("5.3.0", "e425a642ce11d4d60e6cadb3edb0fc898b6b3fd4"),
    "comforter": ("5.2.8", "f829a104f93e8f504c3547bad8d620f3739d2c2e"),
    "coming-soon": ("5.3.0", "2153d906527ec77ec16e241a21974b9e60c9b2fb"),
    "condiment": ("4.5.1", "d0b002d8a1ab0b955c005da75538c7086ec9c677"),
    "cookie": ("5.3.0", "db16c6838933f1c4e1ca48964dc5aff11f6a5dde"),
    "corinthia": ("5.3.0", "725064a36226544456b9acd8fea011a308c9f3e7"),
    "courgette": ("5.3.0", "f04ad90eb09837bfe039d2d31d5a196691bf9c6c"),
    "covered-by-your-grace": ("5.3.0", "09feae0ffaef24f68cd313208b9c80021d17f353"),
    "crafty-girls": ("5.3.0", "69487e30487c268fa2805cb1f1442ad7b71865ac"),
    "damion": ("5.3.0", "64790c6912d30f44c3f785486463ab89a25bf1e2"),
    "dawning-of-a-new-day": ("5.3.0", "0cfa35f2fe53dd3227866f7d0d81d97fdad2ab8e"),
    "delius": ("5.3.0", "fad8930c470e807fa1b781b4ea95079fe079687b"),
    "dr-sugiyama": ("5.3.0", "292e4405d0e17c6b654d8da945cc7797249fc01c"),
    "edu-nsw-act-foundation": ("5.3.0", "0418a68b795f36392cfa4ec42a62a24d79277c21"),
    "edu-qld-beginner": ("5.3.0", "576bbf6774a9fdcf713d0825ba39b66a833083df"),
    "edu-sa-beginner": ("5.3.0", "00d15bd2572259207325185a8fc7bede1cef2967"),
    "edu-tas-beginner": ("5.3.0", "17c5af47d3d4ce24cb0906547338f74fcf072e09"),
    "edu-vic-wa-nt-beginner": ("5.3.0", "3167eed63c00aa74062f172be180be9b83c1eb4b"),
    "engagement": ("5.3.0", "1350286638dc287748bcd19657c0e341b80ee271"),
    "ephesis": ("5.3.0", "f71d5e9800c23b839f8010c51e3462a06f6e4e96"),
    "estonia": ("5.0.20", "1e28b914dba3076c102e2e536bd40efaa841102b"),
    "euphoria-script": ("4.5.10", "981cd09b383fdf6e511112ed35426de1580ed4e1"),
    "felipa": ("5.3.0", "f17cb22b62b9457d529e46a066cf1e1d21175534"),
    "fleur-de-leah": ("5.2.8", "f865a7eaff6b54b80a62ae0c96849ffff930b002"),
    "gloria-hallelujah": ("5.3.0", "aa600c6e452fb5bc22d5f5663447e06dc33f07da"),
    "gochi-hand": ("5.3.0", "39b6312727d712559a523d9e7cbeee07d6933dd3"),
    "grand-hotel": ("5.3.0", "143813d2f4eddd3c980c36331a078450d9b5e54c"),
    "great-vibes": ("5.3.0", "69fb0749c7ccc6a11c7364d1a9193aee7ba890f5"),
    "gwendolyn": ("5.3.0", "0d335d303ebf127f25f4f2c238b61969d3329d8c"),
    "handlee": ("5.3.0", "d9564bd89c73439f43ffb9d32d823628bdf1e616"),
    "herr-von-muellerhoff": ("5.3.0", "176131e5b415ec4ce7f23323c346e9f80ef36f26"),
    "homemade-apple": ("5.3.0", "0d1d1a44bc64960562215b97d662cfbf98ee2244"),
    "hurricane": ("5.3.0", "f686d4a296c613e2c760fab238c892928a083bd0"),
    "imperial-script": ("5.2.8", "dbf4086148388d55494836829ea0e720961b96ce"),
    "indie-flower": ("5.3.0", "d4664a4ab38c53fc4f47b1b551736970edcfa78b"),
    "ingrid-darling": ("5.3.0", "75d843d741fb98d81527b04ea1201590da62652a"),
    "island-moments": ("5.2.8", "0ecbfc1557c907dc6847ef61e3b1090afc1b91e7"),
    "italianno": ("5.3.0", "a9e0051deba18dc249d2c93a85be02f8211d6244"),
    "itim": ("5.3.0", "19d5247199fde55854fb5123da25af85a82da6b0"),
    "just-another-hand": ("5.3.0", "6ea8f0631924ad10d39ef2068023493b19534044"),
    "just-me-again-down-here": ("5.3.0", "d2c35a3ef407179dab6e1b1bbf32e071e7470abf"),
    "kalam": ("5.3.0", "bbb96db1d1dd8a505b1bde949bcfdfe842d44082"),
    "klee-one": ("5.3.0", "81241c66c7b8cad4217d6545fd1a4dd0047f1767"),
    "la-belle-aurore": ("5.3.0", "71727d4dc60ea1e807257612b8eb6f6e5e2226c5"),
    "licorice": ("5.3.0", "8cd96df46359557b59d52cb77193e1f92da674ca"),
    "love-light": ("5.3.0", "7d58b33ee39eb76efdcc923bd8976c16bd4ee097"),
    "loved-by-the-king": ("5.3.0", "7a4d6a8b5fd322a8e268729edf88cb37fa6f7368"),
    "lovers-quarrel": ("5.3.0", "1e45c5cc2f771cc14b2f030c35855db7f45ab9ed"),
    "luxurious-script": ("5.3.0", "b81510884688e5572061c4de14eb1ff78113a029"),
    "mali": ("5.3.0", "63c0c068f924ca51472c8ad0a28b4f1ac6a28512"),
    "mansalva": ("5.3.0", "413e3f9ba74473200b7f3d72c452cc49642e9d05"),
    "marck-script": ("5.3.0", "add9fc7a1649de5b631e60d645ccc1bf40e9a602"),
    "mea-culpa": ("5.3.0", "44d4a1dcfcf4665ffd2452be92a146427cce35ba"),
    "meddon": ("5.3.0", "5dc9c43b9e2d8806c72a233b3f3692238875f602"),
    "meow-script": ("5.3.0", "b4865117e358bff5d1eccf970ac11f21308487e9"),
    "monsieur-la-doulaise": ("5.3.0", "dfa28b5331e6e363672487229b90208324fc3c1c"),
    "montez": ("5.3.0", "cd8bdfaac2e68cee0bdde775dc9451358b09f1c8"),
    "moon-dance": ("5.0.5", "a8aa8e639b634f3fbd45dfebc10c0a3fea4b70fa"),
    "mr-dafoe": ("5.3.0", "9a5beb4a79e057287b954b83a710f81fb746046f"),
    "mr-de-haviland": ("5.3.0", "7e4bd5dfcbdd6ec1b53e2d57dd5f65ca224d7472"),
    "mrs-saint-delafield": ("5.3.0", "9bf5adf95a5023118423a0a309358ea4b03c81ad"),
    "ms-madi": ("5.3.0", "016da0d04493569a99cecdc462fde70d77385892"),
    "my-soul": ("5.1.0", "68101d41f028606792f32e48db17d38372205bfb"),
    "mynerve": ("5.3.0", "54fec5274e1698aec57647c5b67d0ce1fb03b3c3"),
    "nanum-pen-script": ("5.3.0", "5758ca3842943165d8190334ded17991a2f75a62"),
    "neucha": ("5.3.0", "e6fd7206de74345c59494418cfb01d010d42ecc8"),
    "niconne": ("5.3.0", "db768a6792fd4198605481d4df384777d568c093"),
    "norican": ("5.3.0", "db38358d3f34828031a4c65649dc6f730a625ce7"),
    "nothing-you-could-do": ("5.3.0", "a7ddcf1880a319e6d2bc409305013ebdb07a93c4"),
    "oooh-baby": ("5.3.0", "879b631d858099bf1bf127b1c6da9924df104b85"),
    "over-the-rainbow": ("5.3.0", "3f4f69015a102849399a4df35fea3599ed7987d7"),
    "pacifico": ("5.3.0", "8bcbbb8f7b76de6c6b9500b66e5547430e3b26f7"),
    "parisienne": ("5.3.0", "f4bc7bf5702ae5c927184dcebe138455b66fa1a5"),
    "passions-conflict": ("5.2.8", "32ff9eaffe8a8085b7261c52c3ce443327d7c3d0"),
    "patrick-hand": ("5.3.0", "0dee1f2f7b07c6c13afca0573744d3d8ccc68281"),
    "petit-formal-script": ("5.3.0", "3bc2a0613e6257080b872fe2bc9d7337d81b6bbd"),
    "pinyon-script": ("5.3.0", "d19406c0bb9b8cdd0f1c79cf151e9566540dc9f5"),
    "playball": ("5.3.0", "f99dafffb79fa06ee364fecddf155b30c8d7a4c9"),
    "playwrite-ar": ("5.3.0", "3f5ef54606c36f888e23f95700e86e0e2a308b2c"),
    "playwrite-at": ("5.3.0", "34c8ec0b0d5b5bd23cbba48de1c8416e30d2875c"),
    "playwrite-au-qld": ("5.3.0", "f930a64ddb85d5f36bcb964ae6e5530de7a6990b"),
    "playwrite-au-vic": ("5.3.0", "dbdca2479d9e56d4a9d63135e1271e99a2ad1e12"),
    "playwrite-be-wal": ("5.3.0", "477313967ed8380c5442c2054f11d27248cf3231"),
    "playwrite-br": ("5.3.0", "a63ff95f5ef94f6ca6cfb2076368d52c3b4b5677"),
    "playwrite-ca": ("5.3.0", "c29f82df344294f1ce4cda138106c79ee89ac461"),
    "playwrite-cl": ("5.3.0", "eaf280f1213110ccf72aa632a8c6153ea81e5efe"),
    "playwrite-co": ("5.3.0", "c076b0f90beb732565e29601937d2888a5c725bc"),
    "playwrite-cu": ("5.3.0", "a242d40628b1de2c1b6e989ef1ba47cb64d49c5f"),
    "playwrite-cz": ("5.3.0", "c15a796d3ec389c74c20127849acd033a27d5d9c"),
    "playwrite-de-grund": ("5.3.0", "75a1a902648c0b69b360ff8b98c5531178996372"),
    "playwrite-de-sas": ("5.2.7", "9c6fea481f29cda8d9b0e880c430832d3dc55e5c"),
    "playwrite-dk-loopet": ("5.3.0", "15605bac4d3b14cd7e66661cb78ec5482785636d"),
    "playwrite-dk-uloopet": ("5.3.0", "d5df3a3f799dd49ef69620366da326ba5c2ca5d0"),
    "playwrite-es": ("5.3.0", "715dce566b0a9d779b20b6ee84348f7023c9392f"),
    "playwrite-es-deco": ("5.3.0", "b6055ec59f33d17c4bd310062bc8783d24a9c36a"),
    "playwrite-fr-moderne": ("5.3.0", "c40138c130c9dfd428d32b7c9cf25b84400f95fd"),
    "playwrite-fr-trad": ("5.3.0", "70ff35dc0e06ed9fce527694e3612a24e91088f1"),
    "playwrite-hr": ("5.3.0", "d7048f2d97085b3b28037caca39a68961212fb8d"),
    "playwrite-hr-lijeva": ("5.3.0", "945ab65644957c889ca71aea664d708e0d9bea45"),
    "playwrite-hu": ("5.3.0", "1a0e7688f26f49a81285221b4d9d70af0beac655"),
    "playwrite-id": ("5.3.0", "f3e4003de77ee22b61b98b81dcf50b343d87ebf1"),
    "playwrite-ie": ("5.3.0", "e8bcb52f6abda9cfebe5cacaac15cfd407808159"),
    "playwrite-in": ("5.3.0", "f3dcb95666a441a7e29eb3f1e2ae73559b78ae08"),
    "playwrite-is": ("5.3.0", "d5950e332ce1ffac9351c7f95f8f2fed843e9cbb"),
    "playwrite-it-moderna": ("5.3.0", "a2a98a216d7dcd7b2b6e0dcfd6e99738857fc9ee"),
    "playwrite-it-trad": ("5.3.0", "cb3a87f4de75b855ca4d805d39c3cdc89a5b5ba8"),
    "playwrite-mx": ("5.3.0", "352cef668d8fd5a781df3dcb0185bb80ce627827"),
    "playwrite-ng-modern": ("5.3.0", "76c1118b87996df642101bfda3f8f837f6686033"),
    "playwrite-nl": ("5.3.0", "1a22e9bf08d9cedf07a6b0330d483865db89a7b5"),
    "playwrite-no": ("5.3.0", "ca079dab5845ed32c6e606433c65ddefe4a03fa1"),
    "playwrite-nz": ("5.3.0", "e09606be676003da6ae33f798801edbd04294f7a"),
    "playwrite-pe": ("5.3.0", "7e437144fb820098c80cc38a68561470c546727d"),
    "playwrite-pl": ("5.3.0", "b30c8863e7d84eae3dbc8b8a8ef8c1c7a82cfa7b"),
    "playwrite-pt": ("5.3.0", "084625d34af34cdda89ffb6fcc997d205a047513"),
    "playwrite-ro": ("5.3.0", "3d272586e8d2a5d6b99063bdffb2d989f370e16f"),
    "playwrite-sk": ("5.3.0", "9cc771b9912525571a08866455488cf9c6cfc4f5"),
    "playwrite-tz": ("5.3.0", "9db85a30ecb7a5aa51ec349856af7f7c82217cad"),
    "playwrite-us-modern": ("5.3.0", "ea87bd1318bb440973a9d6c8219c0384b035a033"),
    "playwrite-us-trad": ("5.3.0", "cdc925796609b6bdda5c603da5ce09a653df4dc8"),
    "playwrite-vn": ("5.3.0", "b489a0558a9e9f8628f0ab1f7b93f9031b1b4708"),
    "playwrite-za": ("5.3.0", "7d4203f05d35fad2aa6f95704a41e85a71f41644"),
    "princess-sofia": ("5.3.0", "e5ff85b4e7f5553c040ea037e9fc9e586687275d"),
    "qwigley": ("5.2.8", "3abcb0aab23288c9daae9392090e640e263e3be0"),
    "redressed": ("5.3.0", "9ad8b262370efdd45a09895f72dfa9d49768e0e6"),
    "reenie-beanie": ("5.3.0", "5e2357ddc3be433358ffdf1694482c78dd97c7ee"),
    "rochester": ("5.3.0", "d8dd0e5b7eaaa240b09ae444000ddc30475b9fab"),
    "rouge-script": ("5.3.0", "2961e04c55334a341609da0dbe9de21818aea4b7"),
    "ruthie": ("5.3.0", "2555e6340b4bdbeb3f5e01d2f449a7024566dee3"),
    "sacramento": ("5.3.0", "126cfc4a2c3ac3fcf81bd4da395a6f189b60270b"),
    "satisfy": ("5.3.0", "6fe27eccdea0787b991c120968072d04aab73501"),
    "schoolbell": ("5.3.0", "4ff71d0841cf341532d2b375d8cc80971fd587cd"),
    "seaweed-script": ("5.3.0", "092737bf524c0d03ea8e1e0908fb61d3e15fab81"),
    "send-flowers": ("5.3.0", "182edc4f38e68a14efa5208b4ac889230ab08b24"),
    "shadows-into-light": ("5.3.0", "b08c62d764bff431a993d5a490cf168eff057670"),
    "short-stack": ("5.3.0", "d9176434116a0dada7145dcbd204576e63318fad"),
    "sofia": ("5.3.0", "5f32cb16c9dfa8fa8ee19beaa731708ccf6a4898"),
    "square-peg": ("5.3.0", "7e999443703641f88cbba1ff030aa2891cc965e9"),
    "sriracha": ("5.3.0", "acfad75a1ec81304a69f0f4caee0012b61972f53"),
    "stalemate": ("5.3.0", "7032e99b86756015805cd1818da7b6de32d87221"),
    "style-script": ("5.3.0", "18bc06f9312f107248c81443cb882b536d82642d"),
    "sue-ellen-francisco": ("5.3.0", "2cc561410167b97f5af924c46765e3d65e130055"),
    "swanky-and-moo-moo": ("5.3.0", "6a320f2ecf2040985f1da6225d3b6082059cc6cb"),
    "tangerine": ("5.3.0", "0a74db8b0038782ffdbbae8a9e62f99d4ea27211"),
    "the-nautigal": ("5.2.7", "4a080d2f75b1de1bd3707a8d9c3c24a6e92ce79b"),
    "updock": ("5.3.0", "ef3c4a0fd74ddcc586da03604be10686aebca5ad"),
    "vujahday-script": ("5.3.0", "5a104b6a8267161e7cfd91079f1bf4039b4c6ccf"),
    "waiting-for-the-sunrise": ("5.3.0", "e230366ba39375252fc76475366dafea886bc551"),
    "water-brush": ("5.3.0", "2434b492698c8042a7b2738073f431a6f5c7874c"),
    "whisper": ("5.3.0", "f2115b62b1f66bf329f8b5d0a779c5c1983a7a5c"),
    "windsong": ("5.3.0", "dee47de38f4f5403a93730918079c3653da5138b"),
    "yellowtail": ("5.3.0", "e83e673b20153a9cd1559c0f390a98844e8fe4e8"),
    "yesteryear": ("5.3.0", "d8d6520571fec0c056542d12a678f093862b7678"),
    "zeyada": ("5.3.0", "c87f80debfe43f72b2ab9e92b110ec7ad943194e"),
}
# Packages asked of npm at once.
BATCH = 24


def _tarball(name, version):
    return "fontsource-%s-%s.tgz" % (name, version)


def _face(tgz, name):
    """The Latin regular face of a package tarball (its bytes), as TrueType bytes."""
    from fontTools.ttLib import TTFont

    with tarfile.open(fileobj=io.BytesIO(tgz)) as t:
        member = "package/files/%s-latin-400-normal.woff" % name
        try:
            data = t.extractfile(member).read()
        except (KeyError, AttributeError):
            raise SystemExit("train: the package %s%s holds no %s" % (SCOPE, name, member))
    font = TTFont(io.BytesIO(data))
    font.flavor = None
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def install(folder, tarballs, packages=None):
    """Checks each package's tarball (in tarballs) and writes its face as folder/<name>.ttf."""
    packages = PACKAGES if packages is None else packages
    for name, (version, sha1) in sorted(packages.items()):
        with open(os.path.join(tarballs, _tarball(name, version)), "rb") as f:
            tgz = f.read()
        got = hashlib.sha1(tgz).hexdigest()
        if got != sha1:
            raise SystemExit("train: %s%s@%s has SHA-1 %s, not %s" % (SCOPE, name, version, got, sha1))
        data = _face(tgz, name)
        tmp = os.path.join(folder, name + ".ttf.part")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(folder, name + ".ttf"))


def faces(work, packages=None):
    """The faces' TrueType files in work/webfonts (fetched the first time), in a fixed order."""
    packages = PACKAGES if packages is None else packages
    folder = os.path.join(work, "webfonts")
    paths = [os.path.join(folder, name + ".ttf") for name in sorted(packages)]
    missing = {n: packages[n] for n, p in zip(sorted(packages), paths) if not os.path.exists(p)}
    if missing:
        os.makedirs(folder, exist_ok=True)
        tmp = tempfile.mkdtemp(prefix="webfonts-", dir=work)
        try:
            specs = ["%s%s@%s" % (SCOPE, n, v) for n, (v, _) in sorted(missing.items())]
            for i in range(0, len(specs), BATCH):
                subprocess.run(["npm", "pack", "--silent", *specs[i:i + BATCH]], cwd=tmp, check=True,
                               stdout=subprocess.DEVNULL)
            install(folder, tmp, missing)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return paths
