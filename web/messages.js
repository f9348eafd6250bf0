// messages.js - every text of the page, in English and Japanese.
//
// Plain strings fill the elements that carry data-text="KEY" (data-label="KEY" for aria-label);
// functions make the texts that hold names and numbers (numbers as numbers: they format them).

export const languages = ['en', 'ja'];

// The first of the browser's languages that the page has, else English.
export function browserLanguage(preferred = navigator.languages) {
  for (const tag of preferred) {
    const language = tag.toLowerCase().split('-')[0];
    if (languages.includes(language)) return language;
  }
  return 'en';
}

// Formats made once: making one for each number costs more than the rest of a card.
const formats = {
  en: new Intl.NumberFormat('en'),
  ja: new Intl.NumberFormat('ja'),
  enMegabytes: new Intl.NumberFormat('en', { minimumFractionDigits: 1, maximumFractionDigits: 1 }),
  jaMegabytes: new Intl.NumberFormat('ja', { minimumFractionDigits: 1, maximumFractionDigits: 1 }),
};
const en = (count) => formats.en.format(count);
const ja = (count) => formats.ja.format(count);
const megabytes = (bytes, language) => formats[`${language}Megabytes`].format(bytes / 1e6);

export const messages = {
  en: {
    title: 'RBM pictures to PNG and BMP',
    intro:
      'Open RBM pictures (.rbm files, the 24-bit images of モスリナータ), look at them, ' +
      'and save them as PNG or BMP files.',
    private:
      'Nothing is uploaded: this page converts the pictures inside your browser, ' +
      'and they never leave your computer.',
    language: 'Language',
    choose: 'Choose RBM files',
    dropHint: 'or drop files or a whole folder anywhere on this page.',
    downloadAll: 'Download all as ZIP (PNG)',
    clear: 'Clear',
    pictures: 'Pictures',
    close: 'Close',
    viewerTools: 'Picture',
    previous: 'Previous picture (Left arrow)',
    next: 'Next picture (Right arrow)',
    zoomOut: 'Zoom out (-)',
    zoomIn: 'Zoom in (+)',
    fit: 'Fit',
    fitLabel: 'Fit to the window (0)',
    actualSize: 'Actual size, one pixel of the picture for each pixel of the screen (1)',
    position: (index, total) => `${en(index)} of ${en(total)}`,
    zoom: (percent) => `${en(percent)}%`,
    converting: (done, total) => `Converting ${en(done)} of ${en(total)}…`,
    converted: (total, failed) =>
      `${en(total)} ${total === 1 ? 'file' : 'files'}` +
      (failed ? `; ${en(failed)} could not be converted.` : ', all converted.'),
    leftOut: (count) =>
      `${en(count)} ${count === 1 ? 'file' : 'files'} not named .rbm ${count === 1 ? 'was' : 'were'} left out.`,
    zipping: (done, total) => `Making the ZIP: ${en(done)} of ${en(total)} pictures…`,
    zipBytes: (bytes) => `${megabytes(bytes, 'en')} MB written`,
    zipped: (total) => `The ZIP of ${en(total)} ${total === 1 ? 'picture' : 'pictures'} is ready.`,
    pixels: (width, height) => `${en(width)} × ${en(height)} pixels`,
    bytes: (count) => `${en(count)} ${count === 1 ? 'byte' : 'bytes'}`,
    shortData: (filled, pixels) =>
      `Its data fills only ${en(filled)} of its ${en(pixels)} pixels; the rest is black.`,
    view: (name) => `View ${name} at full size`,
    downloadPng: (name) => `Download ${name} as PNG`,
    downloadBmp: (name) => `Download ${name} as BMP`,
    preparing: 'Preparing the files…',
    failures: {
      short: () => 'Shorter than the 10-byte RBM header.',
      noPixels: () => 'It has no pixels: its width or height is 0.',
      tooLarge: () => 'Too large for a browser, which shows at most 32,767 pixels on a side.',
      overBudget: ({ maxPixels }) =>
        `Too large for this page, which holds at most ${en(maxPixels)} pixels of a picture.`,
      memory: () => 'Not enough memory in this browser to convert it.',
      unreadable: () => 'The file could not be read (was it moved or deleted?).',
      unexpected: ({ detail }) => `It could not be converted: ${detail}`,
    },
  },
  ja: {
    title: 'RBM 画像を PNG・BMP に変換',
    intro:
      'RBM 画像（モスリナータの 24 ビット画像、拡張子 .rbm）を開いて表示し、' +
      'PNG または BMP ファイルとして保存できます。',
    private:
      'ファイルはどこにもアップロードされません。変換はこのページがブラウザーの中で行い、' +
      '画像がこのコンピューターの外に出ることはありません。',
    language: '言語',
    choose: 'RBM ファイルを選ぶ',
    dropHint: 'または、ファイルやフォルダーをこのページにドロップしてください。',
    downloadAll: 'すべてを ZIP でダウンロード（PNG）',
    clear: 'クリア',
    pictures: '画像',
    close: '閉じる',
    viewerTools: '画像',
    previous: '前の画像（←キー）',
    next: '次の画像（→キー）',
    zoomOut: '縮小（-キー）',
    zoomIn: '拡大（+キー）',
    fit: '全体',
    fitLabel: 'ウィンドウに合わせる（0キー）',
    actualSize: '原寸（画像の 1 画素を画面の 1 画素で表示、1キー）',
    position: (index, total) => `${ja(index)} / ${ja(total)}`,
    zoom: (percent) => `${ja(percent)}%`,
    converting: (done, total) => `変換中… ${ja(done)} / ${ja(total)}`,
    converted: (total, failed) =>
      `${ja(total)} 件` +
      (failed ? `（うち ${ja(failed)} 件は変換できませんでした）` : '、すべて変換しました。'),
    leftOut: (count) => `名前が .rbm で終わらないファイル ${ja(count)} 件は除外しました。`,
    zipping: (done, total) => `ZIP を作成中… ${ja(done)} / ${ja(total)} 枚`,
    zipBytes: (bytes) => `${megabytes(bytes, 'ja')} MB 書き出し済み`,
    zipped: (total) => `画像 ${ja(total)} 件の ZIP ができました。`,
    pixels: (width, height) => `${ja(width)} × ${ja(height)} ピクセル`,
    bytes: (count) => `${ja(count)} バイト`,
    shortData: (filled, pixels) =>
      `データが ${ja(pixels)} 画素のうち ${ja(filled)} 画素分しかなく、残りは黒になります。`,
    view: (name) => `${name} を原寸で表示`,
    downloadPng: (name) => `${name} を PNG でダウンロード`,
    downloadBmp: (name) => `${name} を BMP でダウンロード`,
    preparing: 'ファイルを準備中…',
    failures: {
      short: () => '10 バイトの RBM ヘッダーより短いファイルです。',
      noPixels: () => '幅または高さが 0 で、画素がありません。',
      tooLarge: () => 'ブラウザーで扱うには大きすぎます（一辺 32,767 画素まで）。',
      overBudget: ({ maxPixels }) =>
        `このページで扱うには大きすぎます（1 枚 ${ja(maxPixels)} 画素まで）。`,
      memory: () => 'このブラウザーのメモリーが足りず、変換できません。',
      unreadable: () => 'ファイルを読めませんでした（移動または削除されていませんか）。',
      unexpected: ({ detail }) => `変換できませんでした: ${detail}`,
    },
  },
};
